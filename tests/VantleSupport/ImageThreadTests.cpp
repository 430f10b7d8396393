// Pictures encoded off the main thread in a process that never made a QApplication (as an engine
// test or a benchmark runs): what Qt loads for them must belong to a thread that lasts until exit.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>
#include <QPluginLoader>
#include <QThread>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "VantleSupport/Image.hpp"

namespace vantle {
namespace {

// Qt moves its image-format plugins to the thread it holds for the application's main thread. Were
// that the worker below, the plugins would belong to a thread that has ended, and at exit Qt would
// free that thread's record while plugins still refer to it (a write into freed heap that aborts the
// process now and then, long after the worker is gone).
TEST(ImageThreadTest, PluginsLoadedForAWorkersPictureBelongToTheMainThread) {
    std::thread worker([] { EXPECT_TRUE(Image::filled(8, 8, {10, 20, 30, 255}).encodedPNG()); });
    worker.join();

    const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats"));
    const QStringList plugins = folder.entryList({QStringLiteral("*.so")}, QDir::Files);
    if (plugins.isEmpty()) GTEST_SKIP() << "no image-format plugins installed";
    // Only the plugins the worker's picture loaded are looked at: asking for one that is not loaded
    // yet would make it here, on the main thread, and prove nothing.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    int checked = 0;
    for (const QString& name : plugins) {
        const QString path = QFileInfo(folder.filePath(name)).canonicalFilePath();
        if (mapped.find(path.toStdString()) == std::string::npos) continue;
        // The same instance the worker's picture loaded: a plugin library makes one.
        QPluginLoader loader(path);
        const QObject* plugin = loader.instance();
        if (!plugin) continue;
        ++checked;
        EXPECT_EQ(plugin->thread(), QThread::currentThread()) << name.toStdString();
    }
    EXPECT_GT(checked, 0) << "the worker's picture loaded no image-format plugin";
}

}  // namespace
}  // namespace vantle
