// The boxes of match highlighting: over the highlighted segments only, at
// the text widths of what stands before them, every condition's line from
// the left edge again, and nothing for a "~" value that does not compile.
#include "presenters/HighlightPainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>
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

} // namespace
} // namespace norvane::test
