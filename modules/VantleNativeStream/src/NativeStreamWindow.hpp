#pragma once

#include <memory>

#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/PlayerSurface.hpp"

namespace vantle {

// The game window of one stream. `surface` is touched only on the main thread and is reset there
// when the window closes; every hop checks it first, so a closed window is never touched.
struct NativeStreamManager::Window {
    std::unique_ptr<PlayerSurface> surface;
    std::shared_ptr<FramePresenter> presenter;  // any thread
};

}  // namespace vantle
