#include "search/SearchServices.h"

#include "search/Expressions.h"
#include "search/Patterns.h"

namespace norvane {

void RegisterSearchServices(TVellGlobalContainer& pContainer) {
  RegisterExpressionClasses();
  RegisterPatternServices(pContainer);
}

} // namespace norvane
