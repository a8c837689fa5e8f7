// What the details pane asks of the media properties module
// (libnorvane-mediaproperties.so, built from app/module/), the one part of
// the program that links libavformat and Exiv2: the pane loads it when it
// first shows a sound, film or picture file, so a start that never does
// that does not load them. The module raises nothing but std::bad_alloc and
// hands failures back as data. Std-only, so that it costs its includers
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// The module's file and its entry: `IMediaPropertiesModule*
/// NorvaneMediaPropertiesModule(int pVersion)`, null when pVersion is not
/// cMediaPropertiesModuleVersion.
inline constexpr std::string_view cMediaPropertiesModuleFile = "libnorvane-mediaproperties.so";
inline constexpr std::string_view cMediaPropertiesModuleEntry = "NorvaneMediaPropertiesModule";
/// Changes with every change of this header's types.
inline constexpr int cMediaPropertiesModuleVersion = 1;

/// What a sound, film or picture file says of itself. The texts are the
/// file's own words (outside input): shown as plain text only.
struct TMediaProperties {
  /// Empty when the file was read; else why not.
  std::string Error;
  /// Sound and film: the play time in seconds (negative: not known), the
  /// bit rate in bits per second of the sound stream (sound) or of the
  /// whole file (film) (negative: not known).
  double Duration = -1;
  int64_t BitRate = -1;
  /// Tags: title, artist, album, genre and the year (from the date tag).
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string Genre;
  std::string Year;
  /// Film: the first picture stream's frame size and rate (0: not known).
  int FrameWidth = 0;
  int FrameHeight = 0;
  double FrameRate = 0;
  /// Picture: the bits of one pixel over all its channels (0: not known),
  /// EXIF's "DateTimeOriginal" as it stands ("YYYY:MM:DD HH:MM:SS"), the
  /// camera's maker and model, the rating (0 to 5 stars; negative: none)
  /// and the keywords (IPTC, XMP or EXIF).
  int BitDepth = 0;
  std::string DateTaken;
  std::string CameraMaker;
  std::string CameraModel;
  int Rating = -1;
  std::vector<std::string> Keywords;
};

/// Reads up to pSize bytes at pOffset into pData; the count read, 0 at the
/// end, negative on an error.
using TMediaReadAt = std::function<int64_t(int64_t pOffset, void* pData, size_t pSize)>;
/// Whether the work is to stop now (the load was cancelled).
using TMediaShouldAbort = std::function<bool()>;

class IMediaPropertiesModule {
public:
  virtual ~IMediaPropertiesModule() = default;
  /// The streams and tags of the pSize bytes that pReadAt serves; pName
  /// (the file's name) helps to tell the format. Nothing but pReadAt is
  /// read: a playlist's or a container's references to other files or
  /// URLs are never followed. Blocking; any thread.
  virtual TMediaProperties ReadStreams(const TMediaReadAt& pReadAt, int64_t pSize,
                                       const std::string& pName,
                                       const TMediaShouldAbort& pShouldAbort) = 0;
  /// The EXIF, IPTC and XMP properties of a picture file's bytes (adds to
  /// pProperties). Blocking; any thread.
  virtual void ReadPictureMetadata(const std::string& pBytes, TMediaProperties& pProperties) = 0;
};

} // namespace norvane::detail
