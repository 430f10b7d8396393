// How a video size reported by the server reshapes the game window.

#include <cmath>

#include "NativeStreamManagerWindow.hpp"

namespace vantle {

void NativeStreamManager::applyStreamSize(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return;
    std::shared_ptr<Window> window;
    bool locked = false;
    bool menu = false;
    bool accepted = false;
    std::optional<double> ratio;
    {
        std::lock_guard lock(mutex_);
        window = window_;
        locked = locksWindowAspect_;
        ratio = gameAspectRatio_;
        menu = menuOpen_;
        accepted = acceptedVirtualStreamSize_;
    }
    PlayerChromeLayout::Size current{0, 0};
    if (window) onMain([window, &current] {
        if (window->surface) current = window->surface->contentAspectSize();
    });
    const PlayerChromeLayout::Size incoming{static_cast<double>(width), static_cast<double>(height)};

    if (!locked && !ratio) {
        // A free window follows the stream's shape, except while the pause sheet holds it.
        if (!window || !PlayerChromeLayout::shouldReshapeWindow(current, incoming, menu)) return;
        onMain([window, incoming] {
            if (!window->surface) return;
            window->surface->noteStreamSize(incoming);
            window->surface->setSize(incoming);
        });
        return;
    }
    // A window locked to a requested display size or to the game's shape takes the first fitting
    // report as its picture size and keeps its own size.
    if (accepted || current.height <= 0 || !window) return;
    const bool fits = ratio.has_value() ||
                      std::abs(incoming.width / incoming.height - current.width / current.height) < 0.01;
    if (!fits) return;
    {
        std::lock_guard lock(mutex_);
        if (acceptedVirtualStreamSize_ || window_ != window) return;
        acceptedVirtualStreamSize_ = true;
    }
    onMain([window, incoming] {
        if (window->surface) window->surface->noteStreamSize(incoming);
    });
}

}  // namespace vantle
