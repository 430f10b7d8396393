// What the desktop's screen readers are told of a window's announcer: each showing of its
// notification object is spoken, with the name the object has when the reader asks for it. Qt
// tells the accessibility layer of a widget's showing where it hands the widget its show event,
// so the object's show events are its showings as a reader hears them (its retelling while it
// stays shown is the announcement itself). The object is shown only to say something, with the
// words already set, never by its window's own showing, which would tell no words or retell old
// ones as a window comes and goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "../support/ShownNotifications.hpp"
#include "VantlePlayer/Announcer.hpp"

namespace {

// The names the window's notification object had at each of its showings.
class Showings final : public QObject {
public:
    void watch(QWidget& window) {
        auto* object = window.findChild<QWidget*>(QStringLiteral("vantleAnnouncer"), Qt::FindDirectChildrenOnly);
        ASSERT_NE(object, nullptr) << "the window has no notification object";
        object->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            names << static_cast<QWidget*>(watched)->accessibleName();
        return false;
    }
    QStringList names;
};

void turn() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace

// Words asked for in a window that is not shown yet (a game window saying its first step as it
// opens) are shown once, with the words, however the window's showing and the words' settling fall.
TEST(AnnouncerShowings, AWindowShownWhileItsFirstWordsSettleShowsThemOnceWithTheirWords) {
    const QString words = QStringLiteral("Starting the stream on the handheld…");
    for (const bool settledFirst : {false, true}) {
        SCOPED_TRACE(settledFirst ? "the window shown after the words settled" : "the window shown while they settle");
        ShownNotifications heard;
        heard.hold();
        QWidget window;
        window.resize(200, 100);
        vantle::Announcer::say(&window, words);
        Showings showings;
        showings.watch(window);
        if (settledFirst) heard.release();
        window.show();
        turn();
        heard.settle();
        EXPECT_EQ(heard.names, QStringList{words});
        for (const auto& name : showings.names) EXPECT_EQ(name, words) << showings.names.join(" | ").toStdString();
        EXPECT_LE(showings.names.size(), 1) << showings.names.join(" | ").toStdString();
    }
}

// A window hidden and shown again (the main window closed to the tray and opened again, a sheet
// opened a second time) does not retell what its announcer said last; the next outcome is told.
TEST(AnnouncerShowings, AWindowShownAgainDoesNotRetellItsLastWords) {
    ShownNotifications heard;
    QWidget window;
    window.resize(200, 100);
    window.show();
    turn();
    vantle::Announcer::say(&window, QStringLiteral("Quitting the session and saving."));
    Showings showings;
    showings.watch(window);
    heard.settle();
    ASSERT_EQ(showings.names, QStringList{"Quitting the session and saving."});
    window.hide();
    turn();
    window.show();
    turn();
    EXPECT_EQ(showings.names, QStringList{"Quitting the session and saving."}) << "shown again with the window";
    vantle::Announcer::say(&window, QStringLiteral("Save backup created for Cave Runner on this PC"));
    heard.settle();
    EXPECT_EQ(heard.names, (QStringList{"Quitting the session and saving.", "Save backup created for Cave Runner on this PC"}));
}
