#include "Library/CoverBackdrops.hpp"
#include "Library/UiWorkGate.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QWidget>

#include "Library/FittedCoverImage.hpp"

namespace vantle::app {
namespace {

// Backdrops are a few dozen pixels on a side (a few kilobytes each); this bounds them to 8 MiB.
constexpr int mostBytesHeld = 8 * 1024 * 1024;

}  // namespace

CoverBackdrops& CoverBackdrops::shared() {
    static CoverBackdrops backdrops;
    return backdrops;
}

CoverBackdrops::CoverBackdrops() : held_(mostBytesHeld), pool_(new QThreadPool) {
    // Two threads: enough to keep up with a scroll, few enough to leave the artwork decodes theirs.
    pool_->setMaxThreadCount(2);
}

CoverBackdrops::~CoverBackdrops() {
    pool_->waitForDone();
    delete pool_;
}

CoverBackdrops::Key CoverBackdrops::keyOf(const QImage& cover, const Look& look) {
    Key key;
    key.bits = reinterpret_cast<std::uintptr_t>(cover.constBits());
    key.width = cover.width();
    key.height = cover.height();
    key.look = look;
    // FNV-1a over an 8 × 8 grid of sampled pixels.
    std::uint64_t hash = 1469598103934665603ULL;
    const int bytes = std::max(1, cover.depth() / 8);
    for (int gy = 0; gy < 8; ++gy) {
        const uchar* row = cover.constScanLine(static_cast<int>((gy * 2 + 1) * static_cast<qint64>(cover.height()) / 16));
        for (int gx = 0; gx < 8; ++gx) {
            const int x = static_cast<int>((gx * 2 + 1) * static_cast<qint64>(cover.width()) / 16);
            for (int b = 0; b < bytes; ++b) {
                hash ^= row[static_cast<std::size_t>(x) * bytes + b];
                hash *= 1099511628211ULL;
            }
        }
    }
    key.fingerprint = hash;
    return key;
}

QImage CoverBackdrops::cached(const QImage& cover, const Look& look) {
    if (cover.isNull()) return {};
    if (const QImage* hit = held_.object(keyOf(cover, look))) return *hit;
    return {};
}

QImage CoverBackdrops::backdropOrRequest(const QImage& cover, const Look& look, QWidget* widget) {
    if (cover.isNull()) return {};
    const Key key = keyOf(cover, look);
    if (const QImage* hit = held_.object(key)) return *hit;
    start(key, cover, Waiter{widget, nullptr, {}});
    return {};
}

void CoverBackdrops::request(const QImage& cover, const Look& look, QObject* receiver,
                             std::function<void(const QImage&)> done) {
    if (cover.isNull()) {
        if (receiver && done) done({});
        return;
    }
    const Key key = keyOf(cover, look);
    if (const QImage* hit = held_.object(key)) {
        if (receiver && done) done(*hit);
        return;
    }
    start(key, cover, Waiter{nullptr, receiver, std::move(done)});
}

void CoverBackdrops::start(const Key& key, const QImage& cover, Waiter waiter) {
    auto found = waiting_.find(key);
    if (found != waiting_.end()) {
        // One job per picture and look: join it (a widget once).
        auto& waiters = found.value();
        const bool known = waiter.widget && std::any_of(waiters.begin(), waiters.end(), [&](const Waiter& w) {
                               return w.widget == waiter.widget;
                           });
        if (!known) waiters.push_back(std::move(waiter));
        return;
    }
    waiting_.insert(key, std::vector<Waiter>{std::move(waiter)});
    // The job's own copy shares the pixels and keeps them alive until it is done.
    UiWorkGate::install();
    pool_->start([this, key, cover] {
        UiWorkGate::run([&] {
            QImage backdrop = FittedCoverImage::backdrop(cover, key.look.blur, key.look.saturation, key.look.brightness);
            // The store outlives the application's event loop; the result is taken in on the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this, key, backdrop = std::move(backdrop)] { finish(key, backdrop); },
                Qt::QueuedConnection);
        });
    });
}

void CoverBackdrops::finish(const Key& key, const QImage& backdrop) {
    const auto waiters = waiting_.take(key);
    if (!backdrop.isNull()) {
        held_.insert(key, new QImage(backdrop), std::max<qsizetype>(1, backdrop.sizeInBytes()));
    }
    for (const auto& waiter : waiters) {
        if (waiter.widget) waiter.widget->update();
        if (waiter.receiver && waiter.done) waiter.done(backdrop);
    }
}

}  // namespace vantle::app
