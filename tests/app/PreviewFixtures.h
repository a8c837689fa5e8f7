// Small documents for the preview tests, made where the test runs: PDF pages
// through Qt's PDF writer, DOCX and ODT files as the ZIPs of XML they are,
// packed by python3's zipfile rather than by the program's own ZIP code.
#pragma once

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace norvane::test {

/// A PDF file of one page per text, each page showing its text large.
inline bool WritePdf(const std::string& pPath, const QStringList& pPages) {
  QPdfWriter writer(QString::fromStdString(pPath));
  writer.setPageSize(QPageSize(QPageSize::A5));
  writer.setResolution(72);
  QPainter painter;
  if (!painter.begin(&writer))
    return false;
  QFont font("DejaVu Sans");
  font.setPointSize(28);
  painter.setFont(font);
  for (qsizetype i = 0; i < pPages.size(); ++i) {
    if (i > 0)
      writer.newPage();
    painter.fillRect(QRect(20, 20, 150, 12), Qt::darkBlue);
    painter.drawText(QRect(20, 60, 380, 400), Qt::TextWordWrap, pPages[i]);
  }
  return painter.end();
}

/// Quotes a text for the shell.
inline std::string Quoted(const std::string& pText) {
  std::string out = "'";
  for (char c : pText)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// Writes a ZIP of (name, text) pairs with python3's zipfile; pFirstStored
/// stores the first entry uncompressed (the ODF mimetype rule).
inline bool WriteZip(const std::string& pPath,
                     const std::vector<std::pair<std::string, std::string>>& pEntries,
                     bool pFirstStored) {
  const std::string script = pPath + ".py";
  std::ofstream(script) << "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                           "for i in range(2, len(sys.argv), 2):\n"
                           "    stored = i == 2 and " << (pFirstStored ? "True" : "False") << "\n"
                           "    z.write(sys.argv[i], sys.argv[i + 1],\n"
                           "            zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)\n"
                           "z.close()\n";
  std::string command = "python3 " + Quoted(script) + " " + Quoted(pPath);
  for (size_t i = 0; i < pEntries.size(); ++i) {
    const std::string part = pPath + ".part" + std::to_string(i);
    std::ofstream(part, std::ios::binary) << pEntries[i].second;
    command += " " + Quoted(part) + " " + Quoted(pEntries[i].first);
  }
  const bool ok = std::system(command.c_str()) == 0;
  std::remove(script.c_str());
  for (size_t i = 0; i < pEntries.size(); ++i)
    std::remove((pPath + ".part" + std::to_string(i)).c_str());
  return ok;
}

/// A Word document (Office Open XML) of one paragraph per text.
inline bool WriteDocx(const std::string& pPath, const std::vector<std::string>& pParagraphs,
                      const std::string& pAuthor = "Ada", const std::string& pTitle = "Report") {
  std::string body;
  for (const std::string& p : pParagraphs)
    body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  return WriteZip(
      pPath,
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
        "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"docProps/core.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>" +
            pAuthor + "</dc:creator><dc:title>" + pTitle + "</dc:title></cp:coreProperties>"},
       {"word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
            body + "</w:body></w:document>"}},
      false);
}

/// An OpenDocument text of one paragraph per text.
inline bool WriteOdt(const std::string& pPath, const std::vector<std::string>& pParagraphs) {
  std::string body;
  for (const std::string& p : pParagraphs)
    body += "<text:p>" + p + "</text:p>";
  return WriteZip(
      pPath,
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "office:version=\"1.2\"><office:body><office:text>" +
            body + "</office:text></office:body></office:document-content>"}},
      true);
}

/// Little-endian integers and RIFF chunks, for the sound and film fixtures.
inline void PutLe(std::string& pOut, uint32_t pValue, int pBytes) {
  for (int i = 0; i < pBytes; ++i)
    pOut += static_cast<char>((pValue >> (8 * i)) & 0xFF);
}
inline std::string RiffChunk(const std::string& pId, const std::string& pBody) {
  std::string chunk = pId;
  PutLe(chunk, static_cast<uint32_t>(pBody.size()), 4);
  chunk += pBody;
  if (pBody.size() % 2)
    chunk += '\0';
  return chunk;
}
inline std::string RiffList(const std::string& pType, const std::string& pBody) {
  return RiffChunk("LIST", pType + pBody);
}

/// One second of silence per pSeconds as a WAV file (8 kHz, mono, 16 bit)
/// with a LIST INFO chunk of (id, text) tags: INAM title, IART artist, IPRD
/// album, IGNR genre, ICRD date.
inline void WriteWav(const std::string& pPath, int pSeconds,
                     const std::vector<std::pair<std::string, std::string>>& pTags) {
  std::string format;
  PutLe(format, 1, 2);        // PCM
  PutLe(format, 1, 2);        // mono
  PutLe(format, 8000, 4);     // samples a second
  PutLe(format, 16000, 4);    // bytes a second
  PutLe(format, 2, 2);        // block
  PutLe(format, 16, 2);       // bits
  std::string info;
  for (const auto& [id, text] : pTags)
    info += RiffChunk(id, text + '\0');
  const std::string body = "WAVE" + RiffChunk("fmt ", format) + RiffList("INFO", info) +
                           RiffChunk("data", std::string(static_cast<size_t>(16000 * pSeconds), '\0'));
  std::ofstream(pPath, std::ios::binary) << RiffChunk("RIFF", body);
}

/// An MP3 file: an ID3v2.3 tag of (frame id, text) pairs (TIT2, TPE1, TALB,
/// TCON, TYER) and pFrames silent MPEG-1 layer III frames of 128 kbit/s at
/// 44.1 kHz.
inline void WriteMp3(const std::string& pPath, int pFrames,
                     const std::vector<std::pair<std::string, std::string>>& pTags) {
  std::string frames;
  for (const auto& [id, text] : pTags) {
    const std::string body = std::string(1, '\0') + text; // ISO-8859-1
    frames += id;
    for (int shift : {24, 16, 8, 0})
      frames += static_cast<char>((body.size() >> shift) & 0xFF);
    frames += std::string(2, '\0') + body;
  }
  std::string tag = "ID3";
  tag += '\3';
  tag += '\0';
  tag += '\0';
  for (int shift : {21, 14, 7, 0}) // a synchsafe size
    tag += static_cast<char>((frames.size() >> shift) & 0x7F);
  tag += frames;
  std::string frame = "\xFF\xFB\x90\x00";
  frame.resize(417, '\0');
  std::ofstream out(pPath, std::ios::binary);
  out << tag;
  for (int i = 0; i < pFrames; ++i)
    out << frame;
}

/// An AVI file of pFrames uncompressed 24-bit frames of pWidth x pHeight at
/// pRate frames a second, without an index.
inline void WriteAvi(const std::string& pPath, int pWidth, int pHeight, int pRate, int pFrames) {
  const uint32_t frameBytes = static_cast<uint32_t>(pWidth * pHeight * 3);
  std::string main;
  PutLe(main, 1000000 / pRate, 4); // microseconds a frame
  PutLe(main, frameBytes * pRate, 4);
  PutLe(main, 0, 4);
  PutLe(main, 0, 4); // flags
  PutLe(main, static_cast<uint32_t>(pFrames), 4);
  PutLe(main, 0, 4);
  PutLe(main, 1, 4); // streams
  PutLe(main, frameBytes, 4);
  PutLe(main, static_cast<uint32_t>(pWidth), 4);
  PutLe(main, static_cast<uint32_t>(pHeight), 4);
  main += std::string(16, '\0');
  std::string stream = "vids";
  stream += "DIB ";
  PutLe(stream, 0, 4); // flags
  PutLe(stream, 0, 4); // priority, language
  PutLe(stream, 0, 4);
  PutLe(stream, 1, 4); // scale
  PutLe(stream, static_cast<uint32_t>(pRate), 4);
  PutLe(stream, 0, 4);
  PutLe(stream, static_cast<uint32_t>(pFrames), 4);
  PutLe(stream, frameBytes, 4);
  PutLe(stream, 0xFFFFFFFF, 4); // quality
  PutLe(stream, 0, 4);
  PutLe(stream, 0, 2);
  PutLe(stream, 0, 2);
  PutLe(stream, static_cast<uint32_t>(pWidth), 2);
  PutLe(stream, static_cast<uint32_t>(pHeight), 2);
  std::string bitmap;
  PutLe(bitmap, 40, 4);
  PutLe(bitmap, static_cast<uint32_t>(pWidth), 4);
  PutLe(bitmap, static_cast<uint32_t>(pHeight), 4);
  PutLe(bitmap, 1, 2);
  PutLe(bitmap, 24, 2);
  PutLe(bitmap, 0, 4); // BI_RGB
  PutLe(bitmap, frameBytes, 4);
  bitmap += std::string(16, '\0');
  std::string movie;
  for (int i = 0; i < pFrames; ++i)
    movie += RiffChunk("00db", std::string(frameBytes, static_cast<char>(i * 8)));
  const std::string body =
      "AVI " + RiffList("hdrl", RiffChunk("avih", main) +
                                    RiffList("strl", RiffChunk("strh", stream) + RiffChunk("strf", bitmap))) +
      RiffList("movi", movie);
  std::ofstream(pPath, std::ios::binary) << RiffChunk("RIFF", body);
}

/// Bytes that start as a PDF file and are none.
inline void WriteCorruptPdf(const std::string& pPath) {
  std::string bytes = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R";
  for (int i = 0; i < 4096; ++i)
    bytes += static_cast<char>((i * 7919) % 251);
  std::ofstream(pPath, std::ios::binary) << bytes;
}

} // namespace norvane::test
