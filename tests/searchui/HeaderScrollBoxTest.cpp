// The header scroll box: the header stays at the top while the content
// scrolls down and moves sideways with it; the scroll ranges follow the
// content and the sections.
#include "searchui/HeaderScrollBox.h"

#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

struct TBoxFixture {
  QWidget window;
  THeaderScrollBox* box = nullptr;
  QVBoxLayout* rows = nullptr;
  TBoxFixture() {
    window.resize(300, 200);
    box = new THeaderScrollBox(&window);
    box->setGeometry(0, 0, 300, 200);
    for (const char* caption : {"One", "Two", "Three"})
      box->AddHeaderSection(caption);
    for (int i = 0; i < 3; ++i)
      box->HeaderControl()->resizeSection(i, 150);
    rows = new QVBoxLayout(box->Panel());
    rows->setContentsMargins(0, 0, 0, 0);
    // Placed by the layout: tall, no width of its own.
    auto* tall = new QWidget(box->Panel());
    tall->setFixedHeight(600);
    rows->addWidget(tall);
    window.show();
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }
  /// Where the header's top left is in the box.
  QPoint HeaderPos() const { return box->HeaderControl()->geometry().topLeft(); }
};

TEST(HeaderScrollBox, HeaderStaysOnTopAndScrollsSideways) {
  TBoxFixture f;
  const QPoint top = f.HeaderPos();
  ASSERT_GT(f.box->verticalScrollBar()->maximum(), 40);
  ASSERT_GT(f.box->horizontalScrollBar()->maximum(), 30);
  int vertical = -1;
  int horizontal = -1;
  f.box->OnVertScroll = [&](THeaderScrollBox*, int pPos) { vertical = pPos; };
  f.box->OnHorzScroll = [&](THeaderScrollBox*, int pPos) { horizontal = pPos; };

  f.box->verticalScrollBar()->setValue(40);
  EXPECT_EQ(f.HeaderPos(), top);
  EXPECT_EQ(f.box->HeaderControl()->offset(), 0);
  EXPECT_EQ(f.box->Panel()->y(), -40);
  EXPECT_EQ(vertical, 40);

  // Sideways the sections and the content move together.
  const int section = f.box->HeaderControl()->sectionViewportPosition(1);
  f.box->horizontalScrollBar()->setValue(30);
  EXPECT_EQ(f.box->HeaderControl()->sectionViewportPosition(1), section - 30);
  EXPECT_EQ(f.box->Panel()->x(), -30);
  EXPECT_EQ(horizontal, 30);
  EXPECT_EQ(f.HeaderPos(), top);
}

TEST(HeaderScrollBox, RangesFollowContentAndSections) {
  TBoxFixture f;
  const int viewport = f.box->viewport()->width();
  // Three sections of 150: the content is as wide as they are, the layout's
  // tall child adds height only.
  EXPECT_EQ(f.box->SectionsWidth(), 450);
  EXPECT_EQ(f.box->LogicalWidth(), 450);
  EXPECT_EQ(f.box->horizontalScrollBar()->maximum(), 450 - viewport);
  EXPECT_EQ(f.box->LogicalHeight(), 600);

  // A child placed by hand wider than the sections: the range follows it.
  auto* wide = new QWidget(f.box->Panel());
  wide->setGeometry(0, 0, 900, 20);
  wide->show();
  f.Settle();
  EXPECT_EQ(f.box->horizontalScrollBar()->maximum(), 900 - viewport);

  // Narrow sections and no wide child: nothing to scroll sideways, and the
  // logical width is the box's own.
  delete wide;
  for (int i = 0; i < 3; ++i)
    f.box->HeaderControl()->resizeSection(i, 40);
  f.Settle();
  EXPECT_EQ(f.box->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(f.box->LogicalWidth(), viewport);
  int resized = -1;
  f.box->OnHeaderSectionResize = [&](QHeaderView*, int pSection) { resized = pSection; };
  f.box->HeaderControl()->resizeSection(2, 60);
  EXPECT_EQ(resized, 2);
}

TEST(HeaderScrollBox, ResizeBringsAMovedHeaderBack) {
  TBoxFixture f;
  const QPoint top = f.HeaderPos();
  f.box->HeaderControl()->move(25, 60);
  f.box->resize(320, 220);
  f.Settle();
  EXPECT_EQ(f.HeaderPos(), top);
  EXPECT_EQ(f.box->HeaderControl()->width(), f.box->viewport()->width());
  // A scroll bar that goes away gives its room to the header too.
  const int narrow = f.box->viewport()->width();
  f.box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  f.Settle();
  EXPECT_GT(f.box->viewport()->width(), narrow);
  EXPECT_EQ(f.box->HeaderControl()->width(), f.box->viewport()->width());
}

} // namespace
} // namespace norvane::test
