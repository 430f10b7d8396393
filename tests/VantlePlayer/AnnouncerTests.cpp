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
#include <QAccessible>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "../support/ShownNotifications.hpp"
#include "VantlePlayer/Announcer.hpp"

namespace {

// The window's notification objects at each of their showings, with the name each had then.
class Showings final : public QObject {
public:
    Showings() { QCoreApplication::instance()->installEventFilter(this); }
    ~Showings() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
        if (shown && shown->role() == QAccessible::Notification) {
            names << widget->accessibleName();
            objects.push_back(widget);
        }
        return false;
    }
    QStringList names;
    std::vector<QPointer<QWidget>> objects;
};

void turn() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

void showNow(QWidget& window) {
    window.resize(200, 100);
    window.show();
    turn();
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
        Showings showings;
        vantle::Announcer::say(&window, words);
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
    showNow(window);
    Showings showings;
    vantle::Announcer::say(&window, QStringLiteral("Quitting the session and saving."));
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

// Outcomes said one after another (a quit's last step, then its backup) are each shown by an
// object that keeps its words while the next are said: a screen reader that asks for a showing's
// words after the next one was said still hears each once, with its own words.
TEST(AnnouncerShowings, EachAnnouncementKeepsItsWordsWhileTheNextOnesAreSaid) {
    ShownNotifications heard;
    QWidget window;
    showNow(window);
    Showings showings;
    const QStringList said{"Quitting Cave Runner…", "Quitting the session and saving.",
                           "Save backup created for Cave Runner on this PC"};
    for (const auto& words : said) {
        vantle::Announcer::say(&window, words);
        heard.settle();
    }
    EXPECT_EQ(heard.names, said);
    ASSERT_EQ(showings.names, said);
    for (std::size_t i = 0; i < showings.objects.size(); ++i) {
        ASSERT_TRUE(showings.objects[i]);
        EXPECT_EQ(showings.objects[i]->accessibleName(), said[static_cast<int>(i)]) << "renamed by a later announcement";
    }
}
