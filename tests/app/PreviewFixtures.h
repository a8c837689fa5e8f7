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

/// Bytes that start as a PDF file and are none.
inline void WriteCorruptPdf(const std::string& pPath) {
  std::string bytes = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R";
  for (int i = 0; i < 4096; ++i)
    bytes += static_cast<char>((i * 7919) % 251);
  std::ofstream(pPath, std::ios::binary) << bytes;
}

} // namespace norvane::test
