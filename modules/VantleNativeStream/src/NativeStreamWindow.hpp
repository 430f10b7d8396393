#pragma once

#include <memory>

#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/PlayerSurface.hpp"

namespace vantle {

// The game window of one stream. `surface` is touched only on the main thread and is reset there
// when the window closes; every hop checks it first, so a closed window is never touched.
//
// A window let go with its surface still open (by whatever thread held it last) is closed and
// destroyed on the main thread: its widgets never go on a worker.
struct NativeStreamManager::Window {
    explicit Window(std::shared_ptr<MainThreadScheduler> main) : main_(std::move(main)) {}
    ~Window() {
        if (!surface) return;
        std::shared_ptr<PlayerSurface> open(std::move(surface));
        main_->post([open] {
            open->onClose = nullptr;
            open->onKey = nullptr;
            open->close();
        });
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::unique_ptr<PlayerSurface> surface;
    std::shared_ptr<FramePresenter> presenter;  // any thread

private:
    const std::shared_ptr<MainThreadScheduler> main_;
};

}  // namespace vantle
