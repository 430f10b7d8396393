// Latency of the game window's picture: from a decoded 1080p frame handed to the frame presenter (the
// mailbox the decoder posts into) to the end of the paint that shows it, with frames offered at 60
// per second, next to a bare QImage paint doing the same work: the same decoded frame scaled and
// converted by libyuv to the painted size, then painted by QPainter. Reports the median, the 95th
// and the 99th percentile in milliseconds. Where the tail comes from: the window's case also reports
// the main thread's own CPU time per frame (its median and 95th percentile), the frames beyond the
// 95th percentile whose main thread was pre-empted, and their CPU time: a tail of frames that were
// pre-empted with the usual CPU time is the machine's load, not the paint's work.
// The OpenGL texture case shows what the other way of painting would cost on the same display; it
// needs a display: `xvfb-run -s "-screen 0 1920x1080x24" player_paint_bench`.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include "../tests/VantleNativeStream/DecodedTestFrames.hpp"
#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/FrameScaler.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "VantleSupport/Preferences.hpp"
#include "BenchFigures.hpp"

using namespace vantle;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int frameCount = 120;
constexpr auto frameInterval = std::chrono::microseconds(16'667);

const std::vector<VideoFrame>& frames() {
    static const auto decoded = testing::decodedTestFrames(1920, 1080, frameCount, true);
    return decoded;
}

// Runs the event loop until `done` holds (a generous limit only guards a hung run). The loop sleeps
// between events as the application's does: a spinning main thread would take the processor from
// the threads it waits for.
void spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;  // wakes the loop now and then so that the limit is looked at
    tick.start(50);
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

double percentile(const std::vector<double>& sorted, int percent) {
    return sorted[std::min(sorted.size() - 1, sorted.size() * static_cast<std::size_t>(percent) / 100)];
}

// The calling thread's CPU time in milliseconds, and its involuntary context switches so far.
double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
long threadPreemptions() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

void report(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = percentile(samples, 95);
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["max_ms"] = samples.back();
}

// A widget that paints one picture scaled into its whole area, as a bare QImage paint does.
class BareImageWidget final : public QWidget {
public:
    QImage image;
    int painted = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QRectF(rect()), image);
        ++painted;
    }
};

void BM_FrameToPaint(benchmark::State& state) {
    InMemoryPreferences defaults;
    NativePlayerWindow window("Bench", {1280, 720}, defaults, std::make_shared<QtMainThreadScheduler>());
    window.show();
    window.noteStreamSize({1920, 1080});
    spinUntil([&] { return window.widget()->isVisible(); });
    // Warm up: the conversion set-up for the window's size.
    for (int i = 0; i < 3; ++i) {
        const auto before = window.picturesPainted();
        window.presenter()->enqueue(frames()[std::size_t(i)]);
        spinUntil([&] { return window.picturesPainted() > before; });
    }
    std::vector<double> samples;
    struct Frame {
        double ms, cpuMs;
        bool preempted;
    };
    std::vector<Frame> seen;
    std::size_t i = 0;
    auto next = SteadyClock::now();
    for (auto _ : state) {
        next += frameInterval;
        std::this_thread::sleep_until(next);
        const auto before = window.picturesPainted();
        const long preemptionsBefore = threadPreemptions();
        const double cpuBefore = threadCPUMilliseconds();
        const auto start = SteadyClock::now();
        window.presenter()->enqueue(frames()[i++ % frames().size()]);
        spinUntil([&] { return window.picturesPainted() > before; });
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
        seen.push_back({seconds * 1000, threadCPUMilliseconds() - cpuBefore, threadPreemptions() > preemptionsBefore});
    }
    report(state, samples);
    if (!samples.empty()) {
        std::vector<double> cpu, tailCPU;
        for (const auto& frame : seen) cpu.push_back(frame.cpuMs);
        std::sort(cpu.begin(), cpu.end());
        state.counters["main_cpu_median_ms"] = cpu[cpu.size() / 2];
        state.counters["main_cpu_p95_ms"] = percentile(cpu, 95);
        const double p95 = percentile(samples, 95);
        double tail = 0, tailPreempted = 0;
        for (const auto& frame : seen) {
            if (frame.ms < p95) continue;
            ++tail;
            tailPreempted += frame.preempted;
            tailCPU.push_back(frame.cpuMs);
        }
        std::sort(tailCPU.begin(), tailCPU.end());
        state.counters["tail_frames"] = tail;
        state.counters["tail_preempted"] = tailPreempted;
        if (!tailCPU.empty()) state.counters["tail_cpu_median_ms"] = tailCPU[tailCPU.size() / 2];
    }
    state.counters["painted_size"] = window.widget()->width() * 10000.0 + window.widget()->height();
}
BENCHMARK(BM_FrameToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_BareQImagePaint(benchmark::State& state) {
    BareImageWidget widget;
    widget.resize(1280, 720);
    widget.show();
    spinUntil([&] { return widget.isVisible() && widget.painted > 0; });
    // Each frame as the game window gets it: the decoded 1080p frame scaled to the painted size and
    // converted to RGB, both timed, then painted.
    const int width = widget.width(), height = widget.height();
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(width) * height), u(std::size_t(chromaWidth) * chromaHeight),
        v(std::size_t(chromaWidth) * chromaHeight);
    std::vector<double> samples;
    std::size_t i = 0;
    auto next = SteadyClock::now();
    for (auto _ : state) {
        next += frameInterval;
        std::this_thread::sleep_until(next);
        const int before = widget.painted;
        const auto start = SteadyClock::now();
        const VideoFrame& frame = frames()[i++ % frames().size()];
        libyuv::I420Scale(frame.plane(0), frame.stride(0), frame.plane(1), frame.stride(1), frame.plane(2),
                          frame.stride(2), frame.width(), frame.height(), y.data(), width, u.data(), chromaWidth,
                          v.data(), chromaWidth, width, height, libyuv::kFilterBilinear);
        QImage image(width, height, QImage::Format_RGB32);
        libyuv::I420ToARGB(y.data(), width, u.data(), chromaWidth, v.data(), chromaWidth, image.bits(),
                           static_cast<int>(image.bytesPerLine()), width, height);
        widget.image = std::move(image);
        widget.update();
        spinUntil([&] { return widget.painted > before; });
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, samples);
}
BENCHMARK(BM_BareQImagePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// The other way to show a converted picture: an OpenGL texture updated with its pixels and drawn into
// the same area (under Xvfb the drawing is Mesa's software renderer). The picture is converted
// beforehand at the painted size, as the presenter converts it; only the upload and the paint are timed.
class TextureWidget final : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    const DisplayPicture* picture = nullptr;
    int painted = 0;

    ~TextureWidget() override {
        makeCurrent();
        if (texture_) glDeleteTextures(1, &texture_);
        blitter_.destroy();
        doneCurrent();
    }

protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        blitter_.create();
    }
    void paintGL() override {
        if (!picture) return;
        if (!texture_) glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, picture->stride / 4);
        if (textureSize_ != QSize(picture->width, picture->height)) {
            textureSize_ = QSize(picture->width, picture->height);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture->width, picture->height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         picture->pixels.get());
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture->width, picture->height, GL_BGRA, GL_UNSIGNED_BYTE,
                            picture->pixels.get());
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        blitter_.bind();
        blitter_.blit(texture_, QMatrix4x4(), QOpenGLTextureBlitter::OriginTopLeft);
        blitter_.release();
        ++painted;
    }

private:
    QOpenGLTextureBlitter blitter_;
    GLuint texture_ = 0;
    QSize textureSize_;
};

void BM_BareOpenGLTexturePaint(benchmark::State& state) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        state.SkipWithError("needs a display with OpenGL (run under Xvfb)");
        return;
    }
    TextureWidget widget;
    widget.resize(1280, 720);
    FrameScaler scaler;
    std::vector<DisplayPicture> pictures;
    for (std::size_t k = 0; k < 8; ++k) pictures.push_back(*scaler.convert(frames()[k], {1280, 720, std::nullopt, false}));
    widget.picture = &pictures[0];
    widget.show();
    spinUntil([&] { return widget.isVisible() && widget.painted > 0; });
    std::vector<double> samples;
    std::size_t i = 0;
    auto next = SteadyClock::now();
    for (auto _ : state) {
        next += frameInterval;
        std::this_thread::sleep_until(next);
        const int before = widget.painted;
        const auto start = SteadyClock::now();
        widget.picture = &pictures[i++ % pictures.size()];
        widget.update();
        spinUntil([&] { return widget.painted > before; });
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, samples);
}
BENCHMARK(BM_BareOpenGLTexturePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// The hand-over alone: a frame into the presenter until its converted picture is ready (the
// conversion thread's wake-up and the conversion), without any window.
void BM_PresenterHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable ready;
    int readyCount = 0;
    FramePresenter presenter([&] {
        std::lock_guard lock(mutex);
        ++readyCount;
        ready.notify_all();
    });
    presenter.setTarget({1244, 700, std::nullopt, false});
    std::vector<double> samples;
    std::size_t i = 0;
    auto next = SteadyClock::now();
    for (auto _ : state) {
        next += frameInterval;
        std::this_thread::sleep_until(next);
        int before;
        {
            std::lock_guard lock(mutex);
            before = readyCount;
        }
        const auto start = SteadyClock::now();
        presenter.enqueue(frames()[i++ % frames().size()]);
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return readyCount > before; });
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        presenter.takePicture();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, samples);
}
BENCHMARK(BM_PresenterHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// The conversion alone: one decoded 1080p frame to the 1280 × 720 picture the window paints.
void BM_ConvertForWindow(benchmark::State& state) {
    FrameScaler scaler;
    std::size_t i = 0;
    for (auto _ : state) {
        auto picture = scaler.convert(frames()[i++ % frames().size()], {1280, 720, std::nullopt, state.range(0) != 0});
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_ConvertForWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "BM_BareQImagePaint and BM_BareOpenGLTexturePaint, in their own rows (not interleaved): the same decoded frame scaled and painted without the game window. The presenter hand-off and the conversion have none: read against one frame at 60 per second.");
}  // namespace

int main(int argc, char** argv) {
    // Without a display the benchmark still runs, on Qt's offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    frames();  // encode and decode before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
