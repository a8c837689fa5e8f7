// The media properties module (libnorvane-mediaproperties.so): libavformat
// and Exiv2 behind IMediaPropertiesModule, for the details pane's rows of
// sound, film and picture files. Loaded by app/PreviewPresenter.cpp on the
// first such file it shows; links those libraries, nothing of the program.
//
// The file is outside input: libavformat reads it only through the
// caller's reader (a playlist or a container that names other files or
// URLs gets nothing for them), and Exiv2 only from memory.
#include "app/detail/MediaPropertiesModule.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace norvane::detail {
namespace {

// Reads stream properties, tags and picture metadata into a TMediaProperties, never opening a file
// itself. ReadStreams wraps the caller's read function in a TReader on its stack; libavformat
// pulls bytes through ReadPacket and Seek, which share its Position, and polls Interrupted to
// learn whether to stop. Collect then copies duration, video, audio and tag values out of the
// opened context. ReadPictureMetadata works separately, on bytes already in memory, and adds to
// the properties it is handed. The exported function at the end gives out one shared module
// object.
struct TReader {
  const TMediaReadAt* ReadAt;
  const TMediaShouldAbort* ShouldAbort;
  int64_t Size;
  int64_t Position = 0;
};

int ReadPacket(void* pOpaque, uint8_t* pBuffer, int pSize) {
  auto& reader = *static_cast<TReader*>(pOpaque);
  if (reader.Position >= reader.Size)
    return AVERROR_EOF;
  const int64_t read = (*reader.ReadAt)(reader.Position, pBuffer, static_cast<size_t>(pSize));
  // A failed read must stay distinct from the end of the data, or a broken source would pass for a
  // short file.
  if (read < 0)
    return AVERROR(EIO);
  // libavformat expects an error code rather than 0 when nothing more can be read, so an empty
  // read is reported as the end.
  if (read == 0)
    return AVERROR_EOF;
  reader.Position += read;
  return static_cast<int>(read);
}

// Only moves Position; the next ReadPacket does the reading. With Size 1000, SEEK_END and offset
// -128 give 872. A position past the end is accepted here and answered with end of file by
// ReadPacket.
int64_t Seek(void* pOpaque, int64_t pOffset, int pWhence) {
  auto& reader = *static_cast<TReader*>(pOpaque);
  // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off before the
  // comparison.
  switch (pWhence & ~AVSEEK_FORCE) {
  // A question about the size, not a seek: Position must stay where it is.
  case AVSEEK_SIZE:
    return reader.Size;
  case SEEK_SET:
    reader.Position = pOffset;
    break;
  case SEEK_CUR:
    reader.Position += pOffset;
    break;
  case SEEK_END:
    reader.Position = reader.Size + pOffset;
    break;
  default:
    return AVERROR(EINVAL);
  }
  return reader.Position;
}

int Interrupted(void* pOpaque) {
  const auto& reader = *static_cast<TReader*>(pOpaque);
  // Both a null pointer and an empty function mean that nobody can cancel; calling an empty
  // std::function would throw.
  return reader.ShouldAbort && *reader.ShouldAbort && (*reader.ShouldAbort)() ? 1 : 0;
}

/// No other file or URL is opened for the one being read.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The container's tag wins over the stream's, and an empty value counts as missing. Either
// dictionary may be null, for which av_dict_get finds nothing. With flags 0 the key is matched
// whole but without regard to case.
std::string Tag(const AVDictionary* pFormat, const AVDictionary* pStream, const char* pKey) {
  for (const AVDictionary* dictionary : {pFormat, pStream})
    if (const AVDictionaryEntry* entry = av_dict_get(dictionary, pKey, nullptr, 0);
        entry && entry->value && *entry->value)
      return entry->value;
  return {};
}

/// The bits of one pixel of a picture format, over its channels.
int BitsPerPixel(int pFormat) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pFormat));
  if (!descriptor)
    return 0;
  int bits = 0;
  // Sums the component depths without weighing subsampled chroma: three components of 10 bits give
  // 30.
  for (int i = 0; i < descriptor->nb_components; ++i)
    bits += descriptor->comp[i].depth;
  return bits;
}

// Strips NULs as well as blanks, since text fields in metadata may be padded with them. Text of
// nothing but padding is emptied by the first loop, so callers can test for an empty string.
std::string Trimmed(std::string pText) {
  const auto space = [](unsigned char c) { return c == ' ' || c == '\0' || c == '\t'; };
  while (!pText.empty() && space(static_cast<unsigned char>(pText.back())))
    pText.pop_back();
  size_t start = 0;
  while (start < pText.size() && space(static_cast<unsigned char>(pText[start])))
    ++start;
  return pText.substr(start);
}

class TMediaPropertiesModule final : public IMediaPropertiesModule {
public:
  TMediaPropertiesModule() {
    // Both log levels are global to their library, not to this object.
    av_log_set_level(AV_LOG_QUIET);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Exiv2's XMP parser is set up once, before any thread uses it.
    Exiv2::XmpParser::initialize();
  }

  TMediaProperties ReadStreams(const TMediaReadAt& pReadAt, int64_t pSize, const std::string& pName,
                               const TMediaShouldAbort& pShouldAbort) override {
    TMediaProperties properties;
    TReader reader{&pReadAt, &pShouldAbort, pSize};
    constexpr int cBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(cBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, cBufferSize, 0, &reader, ReadPacket, nullptr, Seek) : nullptr;
    // Without an AVIOContext the buffer still belongs to this method; av_free accepts the null of
    // a failed av_malloc.
    if (!io)
      av_free(buffer);
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (!context) {
      if (io) {
        // avio_context_free leaves the buffer alone, so it goes first. It is freed through
        // io->buffer, as libavformat may have replaced the one allocated above.
        av_freep(&io->buffer);
        avio_context_free(&io);
      }
      properties.Error = "Out of memory.";
      return properties;
    }
    context->pb = io;
    // Marks pb as the caller's, so that avformat_close_input leaves it to be freed here.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = RefuseOpen;
    // The context keeps a pointer to the local reader, so it must be closed before this method
    // returns.
    context->interrupt_callback = {Interrupted, &reader};
    // The name only hints at the format; nothing is opened by it.
    int result = avformat_open_input(&context, pName.c_str(), nullptr, nullptr);
    if (result < 0) {
      // avformat_open_input freed the context; the reader is ours.
      av_freep(&io->buffer);
      avio_context_free(&io);
      properties.Error = ErrorText(result);
      return properties;
    }
    result = avformat_find_stream_info(context, nullptr);
    // A cancelled read is no error: Error stays empty and Collect is skipped. After a real failure
    // Collect still runs, to keep what the header alone gave.
    if (result < 0 && !Interrupted(&reader))
      properties.Error = ErrorText(result);
    if (!Interrupted(&reader))
      Collect(*context, properties);
    avformat_close_input(&context);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return properties;
  }

  // Fills the fields in order, so those set before an exception stay. An Error already present,
  // such as one from ReadStreams, is not overwritten.
  void ReadPictureMetadata(const std::string& pBytes, TMediaProperties& pProperties) override {
    try {
      Exiv2::Image::AutoPtr image =
          Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(pBytes.data()),
                                    static_cast<long>(pBytes.size()));
      if (!image.get())
        return;
      image->readMetadata();
      const Exiv2::ExifData& exif = image->exifData();
      const Exiv2::XmpData& xmp = image->xmpData();
      const Exiv2::IptcData& iptc = image->iptcData();
      const auto exifText = [&](const char* pKey) {
        const auto it = exif.findKey(Exiv2::ExifKey(pKey));
        return it == exif.end() ? std::string() : Trimmed(it->toString());
      };
      pProperties.DateTaken = exifText("Exif.Photo.DateTimeOriginal");
      pProperties.CameraMaker = exifText("Exif.Image.Make");
      pProperties.CameraModel = exifText("Exif.Image.Model");
      // The XMP rating takes precedence over the Exif one. With neither, the incoming value is
      // kept, subject to the range check below.
      if (const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating")); it != xmp.end())
        pProperties.Rating = static_cast<int>(it->toLong());
      else if (const auto it2 = exif.findKey(Exiv2::ExifKey("Exif.Image.Rating")); it2 != exif.end())
        pProperties.Rating = static_cast<int>(it2->toLong());
      // Out of range (XMP's -1 "rejected" among them): no stars.
      if (pProperties.Rating < 0 || pProperties.Rating > 5)
        pProperties.Rating = -1;
      std::vector<std::string> keywords;
      for (const Exiv2::Iptcdatum& datum : iptc)
        if (datum.key() == "Iptc.Application2.Keywords")
          keywords.push_back(Trimmed(datum.toString()));
      // XMP subjects are a fallback, read only when there is no IPTC keyword entry, so the two
      // lists are never merged.
      if (keywords.empty())
        if (const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject")); it != xmp.end())
          for (long i = 0; i < it->count(); ++i)
            keywords.push_back(Trimmed(it->toString(i)));
      // Drops entries that trimming left empty.
      keywords.erase(std::remove(keywords.begin(), keywords.end(), std::string()), keywords.end());
      pProperties.Keywords = std::move(keywords);
    } catch (const std::exception& e) {
      // A damaged or unknown picture: no such rows; the preview tells the rest.
      if (pProperties.Error.empty())
        pProperties.Error = e.what();
    }
  }

private:
  static std::string ErrorText(int pError) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(pError, text, sizeof text);
    return text;
  }

  static void Collect(const AVFormatContext& pContext, TMediaProperties& pProperties) {
    const AVStream* audio = nullptr;
    const AVStream* video = nullptr;
    // Picks the first audio and the first video stream; later ones are ignored.
    for (unsigned i = 0; i < pContext.nb_streams; ++i) {
      const AVStream* stream = pContext.streams[i];
      // A cover picture is no film.
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        continue;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !audio)
        audio = stream;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video)
        video = stream;
    }
    // The duration counts in units of AV_TIME_BASE, a million to the second: 90500000 becomes
    // 90.5.
    if (pContext.duration != AV_NOPTS_VALUE && pContext.duration > 0)
      pProperties.Duration = static_cast<double>(pContext.duration) / AV_TIME_BASE;
    if (video) {
      pProperties.FrameWidth = video->codecpar->width;
      pProperties.FrameHeight = video->codecpar->height;
      // The average rate is preferred, with r_frame_rate as the fallback. A rate of 30000/1001
      // comes out as about 29.97; the check on den below avoids a division by zero.
      const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
      if (rate.num > 0 && rate.den > 0)
        pProperties.FrameRate = av_q2d(rate);
      // For a film this is the rate of the whole container, sound included.
      if (pContext.bit_rate > 0)
        pProperties.BitRate = pContext.bit_rate;
      pProperties.BitDepth = BitsPerPixel(video->codecpar->format);
    } else if (audio) {
      // For sound alone the stream's own rate comes first, then the container's, then -1 for
      // unknown.
      pProperties.BitRate = audio->codecpar->bit_rate > 0 ? audio->codecpar->bit_rate
                            : pContext.bit_rate > 0      ? pContext.bit_rate
                                                         : -1;
    }
    // Some containers, Ogg among them, keep tags on the stream, so the sound stream's are the
    // second source, or the film's when there is no sound.
    const AVDictionary* streamTags = audio ? audio->metadata : video ? video->metadata : nullptr;
    pProperties.Title = Tag(pContext.metadata, streamTags, "title");
    pProperties.Artist = Tag(pContext.metadata, streamTags, "artist");
    pProperties.Album = Tag(pContext.metadata, streamTags, "album");
    pProperties.Genre = Tag(pContext.metadata, streamTags, "genre");
    std::string date = Tag(pContext.metadata, streamTags, "date");
    if (date.empty())
      date = Tag(pContext.metadata, streamTags, "year");
    // Takes the year only from a leading run of four digits: "2004-05-17" gives "2004", "May 2004"
    // gives nothing. The size test must come first, as begin() + 4 needs four characters.
    if (date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
      pProperties.Year = date.substr(0, 4);
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::IMediaPropertiesModule*
NorvaneMediaPropertiesModule(int pVersion) {
  // Built on the first call and kept by the module, so the caller must not delete it. Another
  // version gets null.
  static norvane::detail::TMediaPropertiesModule sModule;
  return pVersion == norvane::detail::cMediaPropertiesModuleVersion ? &sModule : nullptr;
}
