#pragma once

#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

#include "VantleModels/Records.hpp"

namespace vantle::app {

// A rounded chip with a short text, and optionally a leading dot, a symbol and a tint: the tint
// fills it at 15 % and makes its text primary; without one it is secondary text on the primary
// colour at 6 %. Painted; it keeps its full width (never squeezed).
class MetaChip : public QWidget {
public:
    MetaChip(QString text, std::optional<QColor> tint = std::nullopt, std::optional<QColor> dot = std::nullopt,
             QString icon = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont chipFont() const;
    QString text_;
    std::optional<QColor> tint_;
    std::optional<QColor> dot_;
    QString icon_;
};

// A capsule telling a game's play status: "Now playing" with a green dot, "In progress", "Played" or
// "Unplayed"; a hairline border at 12 % (50 % under increased contrast).
class StatusPill : public QWidget {
public:
    StatusPill(GameStatus status, bool nowPlaying, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont pillFont() const;
    QString text_;
    bool dot_ = false;
};

// One fact of the hero: a symbol and a text in the digits font, at 78 % (opaque under increased
// contrast).
class HeroFact : public QWidget {
public:
    HeroFact(QString symbol, QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont factFont() const;
    QString symbol_;
    QString text_;
};

}  // namespace vantle::app
