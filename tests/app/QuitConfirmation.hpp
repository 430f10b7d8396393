// The "Quit Vantle?" confirmation as a person finds it on screen: a test or benchmark that presses
// Ctrl+Q with a game playing answers it through its buttons.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace vantle::apptest {

// The button of a shown "Quit Vantle?" with this text, or null while none is shown.
inline QAbstractButton* quitConfirmationButton(const QString& text) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible() || box->text() != QStringLiteral("Quit Vantle?")) continue;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) return button;
        }
    }
    return nullptr;
}

}  // namespace vantle::apptest
