#include "App/AlertPresenter.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vantle::app {

MessageBoxAlertPresenter::MessageBoxAlertPresenter(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

void MessageBoxAlertPresenter::present(const AlertSpec& spec, std::function<void(int button)> done) {
    // The alert sits on the window the person is in (a game window where Ctrl+Q was pressed), so
    // that closing it gives the keyboard back there; else on the main window.
    QWidget* parent = QApplication::activeWindow();
    if (parent && (parent->windowType() == Qt::Popup || parent->windowType() == Qt::ToolTip)) parent = nullptr;
    if (parent && qobject_cast<QMessageBox*>(parent)) parent = nullptr;
    if (!parent || !parent->isVisible()) parent = parent_ ? parent_() : nullptr;
    if (parent && !parent->isVisible()) parent = nullptr;
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Vantle"));
    box->setText(QString::fromStdString(spec.message));
    box->setInformativeText(QString::fromStdString(spec.informative));
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const auto& title : spec.buttons) {
        // Our own order: AcceptRole for the first keeps it leftmost-first in every style.
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
        box->setEscapeButton(buttons.back());
    }
    auto answered = std::make_shared<bool>(false);
    // Where the keyboard was: it goes back there when the alert closes (a window manager, or none,
    // may hand the activation to another window of ours as the alert goes).
    QPointer<QWidget> returnWindow = parent;
    QPointer<QWidget> returnFocus = parent ? parent->focusWidget() : nullptr;
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done, answered, returnWindow, returnFocus](int) {
        if (*answered) return;
        *answered = true;
        if (returnWindow && returnWindow->isVisible()) {
            returnWindow->activateWindow();
            if (returnFocus && returnFocus->isVisible() && returnFocus->window() == returnWindow) returnFocus->setFocus(Qt::OtherFocusReason);
        }
        int index = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i]) index = static_cast<int>(i);
        }
        done(index);
    });
    // A window that goes while its alert is up takes the alert along: that answers as closed,
    // from the event loop, so whoever waits on the answer is never left waiting.
    QObject::connect(box, &QObject::destroyed, qApp, [done, answered] {
        if (*answered) return;
        *answered = true;
        QMetaObject::invokeMethod(qApp, [done] { done(-1); }, Qt::QueuedConnection);
    });
    current_ = box;
    box->open();
}

}  // namespace vantle::app
