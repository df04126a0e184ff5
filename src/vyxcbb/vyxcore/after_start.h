// Work that must wait until the loader has taken every configured object
// through its run step, such as opening a listener that would otherwise answer
// before the objects after its own have added their routes.
#pragma once

#include <functional>

namespace vyx {

// Held while a loader start is under way and run on the loader's thread when
// the start succeeds (dropped when it fails); outside a start it runs at once.
void AfterStart(std::function<void()> work);

// The loader's side: a start begins; a start ended, with or without success.
void BeginStart();
void EndStart(bool succeeded);

}  // namespace vyx
