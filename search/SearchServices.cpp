#include "search/SearchServices.h"

#include "search/Expressions.h"
#include "search/MftSearch.h"
#include "search/Patterns.h"
#include "services/GlobalContainer.h"

namespace norvane {

void RegisterSearchServices(TVellGlobalContainer& pContainer) {
  RegisterExpressionClasses();
  RegisterPatternServices(pContainer);
  // The one search of the program and the container that registers it for
  // the main result list (which resolves the search in turn). Once built,
  // they stay: a second registration would make a second search.
  if (!pContainer.IsRegistered<ISearch>())
    pContainer.RegisterType<ISearch>()
        .DelegateTo([] { return TMftSearch::Create()->AsSearch(); })
        .AsSingleton();
  if (!pContainer.IsRegistered<ISearchContainer>())
    pContainer.RegisterType<ISearchContainer>()
        .DelegateTo([] {
          return std::static_pointer_cast<ISearchContainer>(TMftSearchContainer::Create());
        })
        .AsSingleton();
}

} // namespace norvane
