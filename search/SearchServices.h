// The one registration function of the search folder: what start-up (and the
// tools and tests that evaluate conditions) call so that stored condition
// trees read back, patterns can match items and the search service resolves.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Registers the condition classes for stored trees, installs the item
/// matching of patterns, registers the content filter's condition factory,
/// and makes ISearch the one TMftSearch and ISearchContainer the one
/// TMftSearchContainer (both singletons). Call before the container's Build;
/// repeating it is harmless.
void RegisterSearchServices(TVellGlobalContainer& pContainer);

} // namespace norvane
