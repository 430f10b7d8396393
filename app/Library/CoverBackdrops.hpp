#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QCache>
#include <QHash>
#include <QHashFunctions>
#include <QImage>
#include <QPointer>

class QObject;
class QThreadPool;
class QWidget;

namespace vantle::app {

// The blurred, adjusted backdrops drawn behind covers (FittedCoverImage::backdrop), made on a
// worker thread and kept, so that painting a cover never blurs anything.
//
// A backdrop is found again by its picture (the pixels' address, size and a fingerprint of a grid
// of sampled pixels, so a later picture that happens to reuse freed memory is not mistaken for the
// earlier one) and the look (blur, saturation, brightness). While a picture's backdrop is being
// made, further requests for it join that one job.
//
// Threads: every member is called on the main thread; the blur runs on the pool's threads, each
// job on its own copy of the picture (which shares the pixels), and its result comes back through
// a queued call on the application object. Receivers and widgets to update are held by QPointer
// and looked at only on the main thread.
class CoverBackdrops {
public:
    struct Look {
        double blur = 0;
        double saturation = 1;
        double brightness = 0;
        bool operator==(const Look&) const = default;
    };

    // The one store of the application, created on first use on the main thread.
    static CoverBackdrops& shared();

    CoverBackdrops();
    ~CoverBackdrops();
    CoverBackdrops(const CoverBackdrops&) = delete;
    CoverBackdrops& operator=(const CoverBackdrops&) = delete;

    // The backdrop already made for this picture and look; a null image otherwise. Never blurs.
    QImage cached(const QImage& cover, const Look& look);

    // `cached`, else a null image and the backdrop is made on a worker; `widget` (when given and
    // still alive) is updated once it is ready. A null cover gives a null image.
    QImage backdropOrRequest(const QImage& cover, const Look& look, QWidget* widget);

    // Calls `done` on the main thread with the backdrop (at once when it is held), unless `receiver`
    // has been destroyed by then.
    void request(const QImage& cover, const Look& look, QObject* receiver, std::function<void(const QImage&)> done);


    // Backdrops held, and jobs under way.
    int size() const { return held_.count(); }
    std::size_t pending() const { return waiting_.size(); }

private:
    struct Key {
        std::uintptr_t bits = 0;
        int width = 0;
        int height = 0;
        std::uint64_t fingerprint = 0;
        Look look;
        bool operator==(const Key&) const = default;
        friend std::size_t qHash(const Key& key, std::size_t seed) noexcept {
            return qHashMulti(seed, key.bits, key.width, key.height, key.fingerprint, key.look.blur, key.look.saturation,
                              key.look.brightness);
        }
    };
    struct Waiter {
        QPointer<QWidget> widget;
        QPointer<QObject> receiver;
        std::function<void(const QImage&)> done;
    };

    static Key keyOf(const QImage& cover, const Look& look);
    void start(const Key& key, const QImage& cover, Waiter waiter);
    void finish(const Key& key, const QImage& backdrop);

    QCache<Key, QImage> held_;
    QHash<Key, std::vector<Waiter>> waiting_;
    QThreadPool* pool_;
};

}  // namespace vantle::app
