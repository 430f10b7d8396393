/*
 * Dresses Qt buttons in the library's looks. Either form of the primary style replaces the
 * button's style sheet and minimum height, so a caller switches between them by calling
 * applyPrimaryActionStyle() again. The prominent colours are written into the sheet as fixed
 * values, so a later palette change shows only once the style is applied anew.
 */
#include "Library/LibraryButtons.hpp"

#include "Library/LibrarySymbols.hpp"

#include <QPalette>
#include <QPushButton>
#include <QToolButton>

namespace vantle::app {

void applyPrimaryActionStyle(QPushButton* button, bool prominent) {
    applyPrimaryActionStyle(button, prominent, button->palette());
}

void applyPrimaryActionStyle(QPushButton* button, bool prominent, const QPalette& pal) {
    if (!prominent) {
        applyBorderedStyle(button);
        return;
    }
    const QColor accent = pal.color(QPalette::Highlight);
    // The disabled fill is the accent at alpha 90 of 255 (about 35 %) and its text white at 170
    // (about 67 %). HexArgb keeps the alpha, which plain name() would drop.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                         " padding: 6px 16px; font-weight: 600; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(accent.name(), pal.color(QPalette::HighlightedText).name(),
                                   accent.lighter(112).name(), QColor(accent.red(), accent.green(), accent.blue(), 90).name(QColor::HexArgb),
                                   QColor(255, 255, 255, 170).name(QColor::HexArgb)));
    button->setMinimumHeight(30);
}

void applyBorderedStyle(QPushButton* button, bool small) {
    // Clears the sheet a prominent form may have left on a reused button.
    button->setStyleSheet(QString());
    button->setMinimumHeight(small ? 22 : 30);
    if (small) {
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
    }
}

void applyLinkStyle(QPushButton* button) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); padding: 0; }"
                                         "QPushButton:hover { text-decoration: underline; }"));
}

QToolButton* makeMoreButton(QWidget* parent) {
    auto* more = new QToolButton(parent);
    // The symbol's colour comes from the parent's palette at this moment, so parent must not be
    // null.
    more->setIcon(librarySymbol(QStringLiteral("ellipsis"), parent->palette().color(QPalette::WindowText), 48));
    more->setIconSize(QSize(18, 18));
    more->setFixedSize(30, 30);
    more->setAutoRaise(true);
    // The menu opens on press; attaching one is left to the caller.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    more->setToolTip(QStringLiteral("More"));
    more->setAccessibleName(QStringLiteral("More actions"));
    return more;
}

}  // namespace vantle::app
