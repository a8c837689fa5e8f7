// The boxes of match highlighting: over the highlighted segments only, at
// the text widths of what stands before them, every condition's line from
// the left edge again, and nothing for a "~" value that does not compile.
#include "presenters/HighlightPainter.h"
#include "ui/Style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

TEST(HighlightPainter, BoxesStandOverTheMatchedSegments) {
  QWidget widget;
  const QFontMetrics metrics(widget.font());
  THighlightData data;
  data.Text = "report_foo_FOO.txt";
  data.Lines.push_back(GetHighlightSegments(data.Text, "*foo*", TStringOperator::Matches, false));
  data.Lines.push_back(
      GetHighlightSegments(data.Text, "report", TStringOperator::StartsWith, false));
  const QRect cell(10, 0, 300, 20);
  std::vector<QRect> boxes = THighlightPainter::HighlightBoxes(data, metrics, cell);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].left(), 10 + metrics.horizontalAdvance("report_") - 1);
  EXPECT_EQ(boxes[0].width(), metrics.horizontalAdvance("foo"));
  // Each segment is measured on its own, as it is drawn.
  EXPECT_EQ(boxes[1].left(), 10 + metrics.horizontalAdvance("report_") +
                                 metrics.horizontalAdvance("foo") + metrics.horizontalAdvance("_") -
                                 1);
  EXPECT_EQ(boxes[1].width(), metrics.horizontalAdvance("FOO"));
  // The second condition's line starts at the left edge again.
  EXPECT_EQ(boxes[2].left(), 9);
  EXPECT_EQ(boxes[2].width(), metrics.horizontalAdvance("report"));
  EXPECT_EQ(boxes[0].center().y(), boxes[2].center().y());
}

TEST(HighlightPainter, AnInvalidRegularExpressionPaintsNothing) {
  THighlightData data;
  data.Text = "abc(";
  data.Lines.push_back(GetHighlightSegments(data.Text, "(", TStringOperator::MatchesRegEx, false));
  QImage image(100, 20, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  ASSERT_NO_THROW(THighlightPainter::DrawHighlightData(data, painter, image.rect()));
  painter.end();
  EXPECT_EQ(CountHighlightedLines(data), 0);
  for (int x = 0; x < image.width(); ++x)
    ASSERT_EQ(image.pixel(x, 10), QColor(Qt::white).rgb());
}

/// WCAG's relative luminance of a colour.
double RelativeLuminance(const QColor& pColor) {
  const auto channel = [](double pValue) {
    return pValue <= 0.03928 ? pValue / 12.92 : std::pow((pValue + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(pColor.redF()) + 0.7152 * channel(pColor.greenF()) +
         0.0722 * channel(pColor.blueF());
}

// The text of a match stays readable on its box in both styles: the box's
// painted fill and the style's text colour differ by WCAG's 4.5 to 1.
TEST(HighlightPainter, TheMatchsTextStaysReadableOnItsBoxInBothStyles) {
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const TProgramStyle style : {TProgramStyle::psLight, TProgramStyle::psDark}) {
    ApplyProgramStyle(application, style);
    const QPalette palette = ProgramPalette(style);
    QImage cell(200, 24, QImage::Format_ARGB32);
    cell.fill(palette.color(QPalette::Base));
    THighlightData data;
    data.Text = "copyright";
    data.Lines.push_back(
        GetHighlightSegments(data.Text, "copyright", TStringOperator::Contains, false));
    {
      QPainter painter(&cell);
      THighlightPainter::DrawHighlightData(data, painter, cell.rect());
    }
    const QColor fill = cell.pixelColor(20, 12);
    const double text = RelativeLuminance(palette.color(QPalette::Text));
    const double box = RelativeLuminance(fill);
    const double contrast = (std::max(text, box) + 0.05) / (std::min(text, box) + 0.05);
    EXPECT_GE(contrast, 4.5) << (style == TProgramStyle::psDark ? "dark" : "light") << " fill "
                             << fill.name().toStdString();
    EXPECT_NE(fill, palette.color(QPalette::Base)) << "the box shows";
  }
  ApplyProgramStyle(application, TProgramStyle::psLight);
}

} // namespace
} // namespace norvane::test
