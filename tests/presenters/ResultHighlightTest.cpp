// Match highlighting in the result list: a painted row gets the marks of
// what the search registered under the list's id matched, on the name and
// folder-path cells its conditions are shown on, from 1 to 5 marking
// conditions per cell; rows without a match, other columns, a list without a
// search, a "~" value that does not compile and six marking conditions get
// none. The tree is painted for real (offscreen) and the marks are looked
// for in its pixels too. A page of rows compiles each condition's
// expression once, until the search's expression changes.
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/HighlightPainter.h"
#include "presenters/SearchListPresenter.h"
#include "search/ExpressionsColumns.h"
#include "search/MatchHighlighting.h"
#include "search/QueryParser.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/ExpressionSearch.h"
#include "tests/support/SettingsScope.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::TDrivenGuiThread;
using test::TExpressionSearch;
using test::TResultItem;

const TGuid cHighlightResults{"{22222222-0000-0000-0000-00000000A11C}"};

std::shared_ptr<IHierarchicalObject> MakeResult(const std::string& pFullPath) {
  auto item = MakeConstructed<TResultItem>();
  item->SetFullPath(pFullPath);
  item->SetSize(1234);
  item->SetAllocated(1234);
  return item;
}

/// The line as "report_ [foo] .txt": highlighted segments bracketed.
std::string Render(const std::string& pText, const THighlightLine& pLine) {
  std::string out;
  for (const THighlightSegment& segment : pLine) {
    if (!out.empty())
      out += ' ';
    const std::string piece = pText.substr(segment.Offset, segment.Length);
    out += segment.Highlighted ? '[' + piece + ']' : piece;
  }
  return out;
}

/// Records every cell whose marks the list paints: the row's path, the
/// column, the lines and where the boxes went.
class THighlightRecordingPresenter : public TVellBaseSearchListPresenter {
public:
  using TVellBaseSearchListPresenter::HighlightProvider;
  using TVellBaseSearchListPresenter::TVellBaseSearchListPresenter;
  struct TPainted {
    std::string Path;
    TColumnIndex Column = NoColumn;
    std::vector<std::string> Lines;
    QRect CellRect;
    std::vector<QRect> Boxes;
  };
  std::vector<TPainted> fPainted;

protected:
  void DrawText(QPainter& pCanvas, TVirtualNode* pNode, TColumnIndex pColumn, const QString& pText,
                const QRect& pCellRect) override {
    fNode = pNode;
    fColumn = pColumn;
    TVellBaseSearchListPresenter::DrawText(pCanvas, pNode, pColumn, pText, pCellRect);
  }
  void DrawHighlightData(const THighlightData& pData, QPainter& pCanvas,
                         const QRect& pCellRect) override {
    TPainted painted{ItemOfNode(fNode)->GetFullPath(), fColumn, {}, pCellRect, {}};
    for (const THighlightLine& line : pData.Lines)
      painted.Lines.push_back(Render(pData.Text, line));
    painted.Boxes = THighlightPainter::HighlightBoxes(pData, pCanvas.fontMetrics(), pCellRect);
    fPainted.push_back(std::move(painted));
    TVellBaseSearchListPresenter::DrawHighlightData(pData, pCanvas, pCellRect);
  }

private:
  TVirtualNode* fNode = nullptr;
  TColumnIndex fColumn = NoColumn;
};

constexpr TColumnIndex kName = 0, kFolder = 1, kSize = 2;

class ResultHighlightTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(fSettings.Options(), nullptr);
    fSearches = TSearchContainer::Create();
    fPresenter = TVellBaseListPresenter::Create<THighlightRecordingPresenter>(
        fTree, nullptr, cHighlightResults, fSearches,
        std::vector<TShellColumnId>{TExpressionColumns::Name(), TExpressionColumns::FolderPath(),
                                    MetaDataColumn(TViewType::vt_Size)});
    fPresenter->SetResultList(fList);
    for (const char* path : {"/data/report_foo_FOO.txt", "/data/other.txt", "/srv/abcdef.txt"})
      fList->Add(MakeResult(path));
    fGui.Advance(1000);
    ASSERT_EQ(fTree.RootNodeCount(), 3u);
    fTree.resize(900, 200);
    fTree.Header().Columns()[kName].SetWidth(300);
    fTree.Header().Columns()[kFolder].SetWidth(300);
  }
  void TearDown() override {
    fPresenter->Dispose();
    fSearches->Dispose();
  }

  /// Registers a search whose run has pExpression for the list.
  void Search(std::shared_ptr<IExpression> pExpression) {
    if (!fSearch) {
      fSearch = std::make_shared<TExpressionSearch>(cHighlightResults);
      fSearches->RegisterSearch(fSearch, {cHighlightResults});
    }
    fSearch->SetExpression(std::move(pExpression));
  }
  std::shared_ptr<IExpression> Parse(const char* pQuery) {
    return TDSMExpressionParser(TGrammarSettings::Default()).Parse(pQuery);
  }
  /// Paints the list once and returns what was marked, by path and column.
  std::map<std::pair<std::string, TColumnIndex>, std::vector<std::string>> Paint() {
    fPresenter->fPainted.clear();
    fPicture = fTree.viewport()->grab().toImage();
    std::map<std::pair<std::string, TColumnIndex>, std::vector<std::string>> marked;
    for (const auto& painted : fPresenter->fPainted)
      marked[{painted.Path, painted.Column}] = painted.Lines;
    return marked;
  }
  /// The share of a box's pixels that the yellow fill tints.
  double YellowShare(const QRect& pBox) const {
    int tinted = 0, all = 0;
    const QRect inside = pBox.adjusted(1, 1, -1, -1).intersected(fPicture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x) {
        const QColor color = fPicture.pixelColor(x, y);
        ++all;
        if (color.red() > 180 && color.green() > 160 && color.blue() < color.red() - 50)
          ++tinted;
      }
    return all == 0 ? 0.0 : static_cast<double>(tinted) / all;
  }

  test::TSettingsScope fSettings;
  TDrivenGuiThread fGui;
  TVirtualStringTreeEx fTree;
  std::shared_ptr<TSearchContainer> fSearches;
  std::shared_ptr<TExpressionSearch> fSearch;
  std::shared_ptr<TResultList> fList = TSearchResultList::Create(nullptr);
  std::shared_ptr<THighlightRecordingPresenter> fPresenter;
  QImage fPicture;
};

TEST_F(ResultHighlightTest, PaintedRowsMarkWhatTheSearchMatchedInNameAndFolderPath) {
  Search(Parse("foo path:data"));
  const auto marked = Paint();
  using TKey = std::pair<std::string, TColumnIndex>;
  const std::map<TKey, std::vector<std::string>> expected = {
      {{"/data/report_foo_FOO.txt", kName}, {"report_ [foo] _ [FOO] .txt"}},
      {{"/data/report_foo_FOO.txt", kFolder}, {"/ [data]"}},
      {{"/data/other.txt", kFolder}, {"/ [data]"}},
  };
  EXPECT_EQ(marked, expected);
  // The boxes stand in their cells and are really painted there.
  for (const auto& painted : fPresenter->fPainted) {
    const TVirtualTreeColumn& column = fTree.Header().Columns()[painted.Column];
    EXPECT_GE(painted.CellRect.left(), column.Left());
    EXPECT_LE(painted.CellRect.right(), column.Left() + column.Width());
    ASSERT_FALSE(painted.Boxes.empty());
    for (const QRect& box : painted.Boxes) {
      EXPECT_TRUE(painted.CellRect.adjusted(-1, -1, 0, 0).contains(box)) << painted.Path;
      EXPECT_GT(YellowShare(box), 0.5) << painted.Path << " column " << painted.Column;
    }
  }
  // A cell without a mark has no yellow either.
  const auto& first = fPresenter->fPainted.front();
  const QRect unmarked(first.Boxes.back().right() + 60, first.Boxes.back().top(), 40,
                       first.Boxes.back().height());
  EXPECT_EQ(YellowShare(unmarked), 0.0);
}

TEST_F(ResultHighlightTest, MarksStandOverTheTextOfARightAlignedColumn) {
  fTree.Header().Columns()[kName].SetAlignment(Qt::AlignRight);
  Search(Parse("foo"));
  Paint();
  ASSERT_EQ(fPresenter->fPainted.size(), 1u);
  const auto& painted = fPresenter->fPainted.front();
  const TVirtualTreeColumn& column = fTree.Header().Columns()[kName];
  // The text stands at the right: the marks begin in the right half.
  EXPECT_GT(painted.Boxes.front().left(), column.Left() + column.Width() / 2);
  for (const QRect& box : painted.Boxes)
    EXPECT_GT(YellowShare(box), 0.5);
}

TEST_F(ResultHighlightTest, MarksFollowTheSearchAndNeedOneToFiveMarkingConditions) {
  const struct {
    const char* Query;
    std::vector<std::string> AbcdefName;
  } cases[] = {
      {"a b c d e",
       {"[a] bcdef.txt", "a [b] cdef.txt", "ab [c] def.txt", "abc [d] ef.txt", "abcd [e] f.txt"}},
      {"a b c d e f", {}}, // six conditions would bury the text
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    Search(Parse(c.Query));
    const auto marked = Paint();
    const auto found = marked.find({"/srv/abcdef.txt", kName});
    if (c.AbcdefName.empty()) {
      EXPECT_EQ(found, marked.end()) << c.Query;
    } else {
      ASSERT_NE(found, marked.end()) << c.Query;
      EXPECT_EQ(found->second, c.AbcdefName) << c.Query;
    }
    for (const auto& [key, lines] : marked)
      EXPECT_NE(key.second, kSize) << c.Query;
  }
}

TEST_F(ResultHighlightTest, PatternTargetsOnNamesAreMarkedOnTheNameColumn) {
  for (const TShellColumnId& target :
       {TExpressionColumns::FileName(), TExpressionColumns::FolderName(),
        TExpressionColumns::ObjectName()}) {
    Search(std::make_shared<TStringExpression>("other", TStringOperator::Contains, target, false));
    const auto marked = Paint();
    const std::map<std::pair<std::string, TColumnIndex>, std::vector<std::string>> expected = {
        {{"/data/other.txt", kName}, {"[other] .txt"}}};
    EXPECT_EQ(marked, expected) << target.PropertyId;
  }
}

TEST_F(ResultHighlightTest, NoSearchOrAnInvalidRegularExpressionPaintsNoMarks) {
  EXPECT_TRUE(Paint().empty()); // no search registered
  Search(nullptr);
  EXPECT_TRUE(Paint().empty()); // a search without an expression for the list
  Search(std::make_shared<TStringExpression>("(", TStringOperator::MatchesRegEx,
                                             TExpressionColumns::Name(), false));
  ASSERT_NO_THROW(Paint());
  EXPECT_TRUE(fPresenter->fPainted.empty());
  // A negated condition marks nothing.
  Search(Parse("name:!=other"));
  EXPECT_TRUE(Paint().empty());
}

TEST_F(ResultHighlightTest, APageOfRowsCompilesEachConditionOnceUntilTheExpressionChanges) {
  for (int i = 0; i < 47; ++i)
    fList->Add(MakeResult("/data/foo_" + std::to_string(i) + ".txt"));
  fGui.Advance(1000);
  ASSERT_EQ(fTree.RootNodeCount(), 50u);
  fTree.resize(900, 50 * fTree.DefaultNodeHeight() + 200);
  Search(Parse("foo path:data"));
  Paint();
  auto provider = std::dynamic_pointer_cast<THighlightingProvider>(fPresenter->HighlightProvider());
  ASSERT_NE(provider, nullptr);
  // Every row under /data (all but /srv/abcdef.txt) was marked from two
  // expressions.
  std::set<std::string> rows;
  for (const auto& painted : fPresenter->fPainted)
    rows.insert(painted.Path);
  EXPECT_EQ(rows.size(), 49u);
  EXPECT_EQ(provider->CompileCount(), 2);
  Paint(); // the same search painted again compiles nothing
  EXPECT_EQ(provider->CompileCount(), 2);
  EXPECT_GE(fPresenter->fPainted.size(), 49u);
  // The next search (a new expression, even of the same text) starts anew,
  // and its marks are its own.
  Search(Parse("other"));
  const auto marked = Paint();
  EXPECT_EQ(provider->CompileCount(), 3);
  const std::map<std::pair<std::string, TColumnIndex>, std::vector<std::string>> expected = {
      {{"/data/other.txt", kName}, {"[other] .txt"}}};
  EXPECT_EQ(marked, expected);
}

} // namespace
} // namespace norvane
