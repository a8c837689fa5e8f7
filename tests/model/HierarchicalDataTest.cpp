// The match-reason decorator: a list sees the decorated item's values, the
// reason rides along, and the item under it can be had back.
#include "model/HierarchicalData.h"
#include "model/HierarchicalObject.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

class TReason : public IMatchReason {
public:
  std::string ToString() const override { return "name contains \"rep\""; }
};

TEST(HierarchicalDataTest, DecoratorAnswersForTheItemAndCarriesItsReason) {
  auto item = THierarchicalObject::Create(nullptr);
  item->SetFullPath("/data/report.txt");
  item->SetSize(1234);
  auto reason = std::make_shared<TReason>();
  auto decorated = std::make_shared<TMatchReasonDecorator>(item, reason);
  const std::shared_ptr<IHierarchicalObject> asItem = decorated;
  EXPECT_EQ(asItem->GetObjectName(), "report.txt");
  EXPECT_EQ(asItem->GetFullPath(), "/data/report.txt");
  EXPECT_EQ(asItem->GetSize(), 1234);
  EXPECT_FALSE(asItem->IsFolder());
  std::string scratch;
  EXPECT_EQ(asItem->GetObjectNameView(scratch), "report.txt");
  const TShellColumnId name = MetaDataColumn(TViewType::vt_Name);
  EXPECT_EQ(asItem->GetFormattedString(name), item->GetFormattedString(name));
  EXPECT_EQ(asItem->GetRoot(), nullptr);
  EXPECT_EQ(decorated->CreateEnumerator({}), nullptr) << "no root, no enumerator";
  EXPECT_EQ(decorated->Data()->ToString(), "name contains \"rep\"");
  // What a view compares with the item shown.
  EXPECT_EQ(UndecoratedObject(asItem), item);
  EXPECT_EQ(UndecoratedObject(item), item);
  EXPECT_THROW(TMatchReasonDecorator(nullptr, reason), EInvalidArgumentValue);
}

} // namespace
} // namespace norvane
