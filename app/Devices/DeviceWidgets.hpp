#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Devices/DeviceVisuals.hpp"

namespace vantle::app {

// The shared handheld visuals as widgets: the picture, a chip, the fact chips, the library mix
// bar, the role badge and the rounded surface device views sit on. Each paints what its rules
// (DeviceVisuals) say and keeps no state beyond its inputs.

QColor toneColour(Tone tone, const QWidget* widget);
bool darkScheme(const QWidget* widget);

// Draws a handheld model's silhouette for a manifest entry id into a square; the handheld
// blockout of the model's layout profile when none is installed.
using BlockoutPainter = std::function<void(QPainter&, const QRectF& square, const std::string& entryID, bool dark)>;
void setBlockoutPainter(BlockoutPainter painter);

class DeviceMarkWidget final : public QWidget {
public:
    DeviceMarkWidget(const std::optional<DeviceManifestMatch>& match, int size, QWidget* parent = nullptr);
    DeviceVisuals::MarkKind kind() const { return kind_; }
    // Draws the mark of another match in place (nothing when it is the same).
    void setMatch(const std::optional<DeviceManifestMatch>& match);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeviceVisuals::MarkKind kind_;
    std::string entryID_;
};

class ChipWidget final : public QWidget {
public:
    explicit ChipWidget(Chip chip, QWidget* parent = nullptr);
    const Chip& chip() const { return chip_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Chip chip_;
};

// The fact chips in a row that wraps onto more lines when it is narrow.
QWidget* makeFactChips(const std::vector<Chip>& chips, QWidget* parent = nullptr);

class LibraryMixBar final : public QWidget {
public:
    LibraryMixBar(SystemCounts counts, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SystemCounts counts_;
};

class RoleBadge final : public QWidget {
public:
    explicit RoleBadge(const std::string& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A rounded surface on the control background with a faint outline, or the accent outline when
// highlighted. Lay children out on it as on any frame.
class DeviceSurface : public QFrame {
public:
    DeviceSurface(bool highlighted, int cornerRadius, QWidget* parent = nullptr);
    bool highlighted() const { return highlighted_; }

    // Makes the surface the button that opens a handheld's page: a click on it (outside its own
    // buttons) and, with the keyboard focus (a Tab stop), Return, Enter or Space run `open` once
    // the event is handled (the owner may rebuild it in answer); a focus ring shows the keyboard's
    // place. Assistive technology reads a button with its accessible name as the label, the hint
    // "Opens device settings", the selected state while highlighted, and the press action.
    void setOpenAction(std::function<void()> open);
    bool opensDevice() const { return static_cast<bool>(open_); }
    // Runs the open action once control returns to the event loop.
    void open();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool highlighted_;
    int radius_;
    std::function<void()> open_;
};

// A small on/off switch (a check box drawn as a sliding knob), with no visible label.
class SwitchToggle final : public QCheckBox {
public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A small filled circle.
class Dot final : public QWidget {
public:
    Dot(Tone tone, int size, QWidget* parent = nullptr);
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tone_;
};

// A plain-text label in the system font at a pixel size and weight; secondary text is dimmed;
// `lines` > 0 wraps up to that many lines, 1 keeps one line, ending in an ellipsis where it is
// narrower than its text (its text and accessible name stay whole).
QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight = QFont::Normal, bool secondary = false,
                  int lines = 1, QWidget* parent = nullptr);
QString qs(const std::string& text);
// A tooltip or message showing `text` exactly: Qt reads such texts as rich text when they look like
// markup, so a handheld's own name is escaped into a paragraph that keeps its spaces.
QString plainRichText(const QString& text);
// The locale's group separator, for counts inside sentences.
std::string groupSeparator();

}  // namespace vantle::app
