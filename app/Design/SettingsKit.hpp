#pragma once

#include <QFrame>
#include <QWidget>
#include <functional>

#include "Design/AppearancePreferences.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace vantle::app {

// The look of every settings page, in five pieces: a column at most 700 wide, padded 28 and
// centred at the top; a header (title in the hero style, a wrapping lead); a card grouping rows on
// the control background with a 10-px rounded 1-px border; a hairline; a form row with a 120-px
// label. Border and hairline: white at 14 % in dark mode, black at 10 % in light.

// A column of children, 18 px apart (or `spacing`). Add children with `add`.
class SettingsPageColumn final : public QWidget {
public:
    explicit SettingsPageColumn(QWidget* parent = nullptr, int spacing = 18);
    void add(QWidget* child);
    void addStretch();

private:
    QVBoxLayout* column_;
};

QWidget* makeSettingsPageHeader(const QString& title, const QString& lead, QWidget* parent = nullptr);

class SettingsCard final : public QFrame {
public:
    explicit SettingsCard(QWidget* parent = nullptr);
    void add(QWidget* row);
    void addHairline();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

class SettingsHairline final : public QWidget {
public:
    explicit SettingsHairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

QWidget* makeSettingsFormRow(const QString& label, QWidget* value, QWidget* parent = nullptr);

// Makes `group` a segmented picker: for assistive technology a group named `name` whose checkable
// buttons are radio buttons (one checked; the arrows move through them), and on screen the chosen
// segment in the highlight colour (segmentStyle()), as every picker of the application shows it.
void makeSegmentedPicker(QWidget* group, const QString& name);

// Whether a widget is shown in the dark scheme (judged from its window colour).
bool isDarkScheme(const QWidget* widget);
// The look of the segments: one box for all, the selected one in the highlight colour.
QString segmentStyle();

// "System", "Light", "Dark": three exclusive 84-px buttons, 252 × 26 in all. Shows `selection`
// on every `update`, writes a click through `changed`.
class AppearanceSegmentedControl final : public QWidget {
    Q_OBJECT
public:
    AppearanceSegmentedControl(const QString& label, QWidget* parent = nullptr);
    void setSelection(AppAppearanceMode mode);
    AppAppearanceMode selection() const { return selection_; }
    QSize sizeHint() const override { return {252, 26}; }
    // Segment 0, 1, 2 to a mode; none for any other index.
    static std::optional<AppAppearanceMode> modeForSegment(int segment);

signals:
    void changed(vantle::app::AppAppearanceMode mode);

private:
    QButtonGroup* group_;
    AppAppearanceMode selection_ = AppAppearanceMode::system;
};

// A picker named by its label (its buddy) tells its choice as its description as well, following
// every change: a screen reader names a labelled combo box by the label alone and would leave the
// choice unsaid, on coming to the picker and as the keyboard comes back to it from its list.
void tellChoice(QComboBox* picker);

}  // namespace vantle::app
