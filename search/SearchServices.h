// The one registration function of the search folder: what start-up (and the
// tools and tests that evaluate conditions) call so that stored condition
// trees read back and patterns can match items.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Registers the condition classes for stored trees, installs the item
/// matching of patterns and registers the content filter's condition
/// factory. Call before the container's Build; repeating it is harmless.
void RegisterSearchServices(TVellGlobalContainer& pContainer);

} // namespace norvane
