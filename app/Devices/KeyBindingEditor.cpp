#include "VantlePlayer/Announcer.hpp"
#include "Devices/KeyBindingEditor.hpp"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "Design/FocusRing.hpp"
#include "Design/InPlace.hpp"
#include "Design/LivePalette.hpp"
#include "Design/SettingsKit.hpp"
#include "Devices/KeyCaptureView.hpp"

namespace vantle::app {

namespace {

QFont sizedFont(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, int px = 12, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setFont(sizedFont(label->font(), px, weight));
    useSecondaryText(label);
    return label;
}

// A full-width row that selects its control on a click anywhere in it and paints the accent
// background while selected (or the faint group-heading background).
class BindingRowFrame final : public QWidget {
public:
    BindingRowFrame(QWidget* parent, std::function<void()> onClick, bool selected, bool heading)
        : QWidget(parent), onClick_(std::move(onClick)), selected_(selected), heading_(heading) {}
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick_) onClick_();
        QWidget::mousePressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QColor fill;
        if (selected_) {
            fill = palette().color(QPalette::Highlight);
            fill.setAlphaF(0.14);
        } else if (heading_) {
            fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.045);
        } else {
            return;
        }
        QPainter(this).fillRect(rect(), fill);
    }

private:
    std::function<void()> onClick_;
    bool selected_;
    bool heading_;
};

// The key button of an action's row, and the capture field that takes its place while it records.
// A key button's accessible name carries its key: the button's own text is not on the desktop's
// accessibility bus once it has a name, a push button there has no value text, and the name is
// what every screen reader speaks ("Change A key binding, X").
QString bindingButtonName(const QString& title, const QString& keyName) {
    return QStringLiteral("Change ") + title + QStringLiteral(" key binding, ") + keyName;
}

QString bindingControlName(Keymap::Action action) {
    return QStringLiteral("binding_%1").arg(static_cast<int>(action));
}

}  // namespace

QString KeyBindingEditor::rowTitle(Keymap::Action action) {
    using A = Keymap::Action;
    switch (action) {
    case A::buttonA: return QStringLiteral("A");
    case A::buttonB: return QStringLiteral("B");
    case A::buttonX: return QStringLiteral("X");
    case A::buttonY: return QStringLiteral("Y");
    case A::shoulderL: return QStringLiteral("L1");
    case A::shoulderR: return QStringLiteral("R1");
    case A::triggerL: return QStringLiteral("L2");
    case A::triggerR: return QStringLiteral("R2");
    default: {
        const auto text = Keymap::label(action);
        return QString::fromUtf8(text.data(), int(text.size()));
    }
    }
}

KeyBindingEditor::KeyBindingEditor(Preferences& keyBindings, QWidget* parent)
    : QWidget(parent),
      keyBindings_(keyBindings),
      faceActions_{Keymap::Action::buttonA, Keymap::Action::buttonB, Keymap::Action::buttonX, Keymap::Action::buttonY},
      dpadActions_{Keymap::Action::dpadUp, Keymap::Action::dpadDown, Keymap::Action::dpadLeft,
                   Keymap::Action::dpadRight} {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("PC key bindings"), this);
    title->setFont(sizedFont(title->font(), 15, QFont::DemiBold));
    column->addWidget(title);
    auto* hint = secondaryLabel(QStringLiteral("Choose a key to change it. Press Escape to cancel."), this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    cardSlot_ = new QVBoxLayout();
    cardSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(cardSlot_);
    noticeRow_ = new QWidget(this);
    noticeRow_->setObjectName(QStringLiteral("bindingNotice"));
    auto* noticeLayout = new QHBoxLayout(noticeRow_);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    notice_ = new QLabel(noticeRow_);
    notice_->setWordWrap(true);
    notice_->setFont(sizedFont(notice_->font(), 12));
    notice_->setAccessibleName(QStringLiteral("Last change"));
    noticeLayout->addWidget(notice_, 1);
    undoButton_ = new QPushButton(QStringLiteral("Undo"), noticeRow_);
    undoButton_->setFont(sizedFont(undoButton_->font(), 12));
    undoButton_->setAccessibleName(QStringLiteral("Undo the last key binding change"));
    connect(undoButton_, &QPushButton::clicked, this, [this] { undo(); });
    noticeLayout->addWidget(undoButton_, 0, Qt::AlignTop);
    noticeRow_->hide();
    column->addWidget(noticeRow_);
    auto* footer = new QHBoxLayout();
    // "Reset keys" ends the row at the column's edge: the focus ring drawn around it, which reaches
    // beyond the button, is given that room inside the editor, so that the editor does not cut it.
    const int ring = static_cast<int>(std::ceil(FocusRing::outset));
    footer->setContentsMargins(0, 0, ring, ring);
    // The note wraps where the column is too narrow for it and "Reset keys" on one line.
    auto* sticks = secondaryLabel(QStringLiteral("Analog sticks use a connected controller."), this);
    sticks->setWordWrap(true);
    footer->addWidget(sticks, 1);
    resetButton_ = new QPushButton(QStringLiteral("Reset keys"), this);
    resetButton_->setFlat(true);
    resetButton_->setFont(sizedFont(resetButton_->font(), 12));
    // Named by its label, which speech input says to press it; what it does is its description.
    resetButton_->setAccessibleDescription(QStringLiteral("Resets all PC key bindings to their defaults"));
    resetButton_->setCursor(Qt::PointingHandCursor);
    connect(resetButton_, &QPushButton::clicked, this, [this] { resetKeys(); });
    footer->addWidget(resetButton_);
    column->addLayout(footer);
    column->addStretch(1);
    rebuildCard();
}

void KeyBindingEditor::setProfile(const HandheldLayoutProfile& profile) {
    if (profile == profile_) return;
    profile_ = profile;
    rebuildCard();
}

void KeyBindingEditor::setFaceActions(std::vector<Keymap::Action> actions) {
    faceActions_ = std::move(actions);
    rebuildCard();
}

void KeyBindingEditor::setDpadActions(std::vector<Keymap::Action> actions) {
    dpadActions_ = std::move(actions);
    rebuildCard();
}

void KeyBindingEditor::setSelected(std::optional<HandheldControl> selected) {
    if (selected == selected_) return;
    selected_ = selected;
    // The rows stay: only their highlight changes (the key button under the keyboard stays the
    // one a screen reader heard).
    for (const Row& row : rows_) {
        const auto control = handheldControl(row.action);
        const bool isSelected = control && control == selected_;
        static_cast<BindingRowFrame*>(row.frame)->setSelected(isSelected);
        row.title->setFont(sizedFont(row.title->font(), 13, isSelected ? QFont::DemiBold : QFont::Normal));
        row.button->setProperty("selectedRow", isSelected ? QVariant(true) : QVariant());
    }
}

std::vector<Keymap::Action> KeyBindingEditor::otherActions() const {
    std::vector<Keymap::Action> actions;
    actions.reserve(6);
    auto add = [&actions](Keymap::Action first, Keymap::Action second) {
        actions.push_back(first);
        actions.push_back(second);
    };
    if (profile_.hasShoulders) add(Keymap::Action::shoulderL, Keymap::Action::shoulderR);
    if (profile_.hasTriggers) add(Keymap::Action::triggerL, Keymap::Action::triggerR);
    if (profile_.hasStartSelect) add(Keymap::Action::start, Keymap::Action::select);
    return actions;
}

std::vector<Keymap::Action> KeyBindingEditor::listedActions() const {
    std::vector<Keymap::Action> actions = faceActions_;
    if (profile_.hasDpad) actions.insert(actions.end(), dpadActions_.begin(), dpadActions_.end());
    const auto others = otherActions();
    actions.insert(actions.end(), others.begin(), others.end());
    return actions;
}

QPushButton* KeyBindingEditor::keyButton(Keymap::Action action) const {
    if (capturing_ == action) return nullptr;
    for (const Row& row : rows_) {
        if (row.action == action) return row.button;
    }
    return nullptr;
}

void KeyBindingEditor::showKeys() {
    for (const Row& row : rows_) {
        const QString keyName = QString::fromStdString(Keymap::keyName(Keymap::macKeyCode(row.action, keyBindings_)));
        if (row.button->text() != keyName) row.button->setText(keyName);
        const QString name = bindingButtonName(rowTitle(row.action), keyName);
        if (row.button->accessibleName() != name) row.button->setAccessibleName(name);
    }
}

void KeyBindingEditor::showCapture() {
    const auto at = std::find_if(rows_.begin(), rows_.end(), [this](const Row& row) { return row.action == capturing_; });
    if (!capturing_ || at == rows_.end()) {
        endCaptureView();
        return;
    }
    if (captureView_ && captureView_->parentWidget() == at->frame) return;
    endCaptureView();
    const Keymap::Action action = at->action;
    // The capture field stands in the key button's place in its row while it records.
    captureView_ = new KeyCaptureView(rowTitle(action), at->frame);
    // Named as the key button it stands in for: the keyboard goes from one to the other.
    captureView_->setObjectName(bindingControlName(action));
    captureView_->setFixedSize(110, 26);
    captureView_->onCapture = [this, action](std::uint16_t code) {
        // The field goes once the key is recorded: run after this key event has been handled.
        QMetaObject::invokeMethod(this, [this, action, code] {
            if (capturing_ == action) commit(code, action);
        }, Qt::QueuedConnection);
    };
    captureView_->onCancel = [this, action] {
        QMetaObject::invokeMethod(this, [this, action] {
            if (capturing_ == action) cancelCapture();
        }, Qt::QueuedConnection);
    };
    auto* line = static_cast<QHBoxLayout*>(at->frame->layout());
    line->insertWidget(line->indexOf(at->button), captureView_);
    orderTabStops();
    // The field takes the keyboard from the button before the button goes (hiding the focused
    // button would send the keyboard along the Tab chain first); off screen, it takes it once shown.
    if (at->frame->isVisible()) {
        captureView_->show();
        if (at->button->hasFocus()) captureView_->setFocus(Qt::OtherFocusReason);
    }
    at->button->hide();
}

void KeyBindingEditor::endCaptureView() {
    if (!captureView_) return;
    KeyCaptureView* gone = captureView_;
    captureView_ = nullptr;
    const bool hadFocus = gone->hasFocus();
    for (const Row& row : rows_) {
        if (row.frame != gone->parentWidget()) continue;
        row.button->show();
        if (hadFocus) row.button->setFocus(Qt::OtherFocusReason);
    }
    retireWidget(gone);
    orderTabStops();
}

void KeyBindingEditor::commit(std::uint16_t code, Keymap::Action action) {
    const StoredBindings before = storedBindings();
    QStringList losers;
    for (Keymap::Action other : Keymap::allActions) {
        if (other != action && Keymap::macKeyCode(other, keyBindings_) == code) {
            Keymap::unassignMacKeyCode(other, keyBindings_);
            losers << rowTitle(other);
        }
    }
    Keymap::setMacKeyCode(code, action, keyBindings_);
    capturing_.reset();
    ++revision_;
    if (onBindingsChanged) onBindingsChanged();
    // The keyboard stays on the row it was on: the key button that shows the key just recorded.
    endCaptureView();
    showKeys();
    if (losers.isEmpty()) {
        showNotice({}, std::nullopt);
        return;
    }
    // "X now plays B instead of A. A has no key now."
    const QString key = QString::fromStdString(Keymap::keyName(code));
    const QString from = losers.join(QStringLiteral(", "));
    showNotice(key + QStringLiteral(" now plays ") + rowTitle(action) + QStringLiteral(" instead of ") + from +
                   QStringLiteral(". ") + from + (losers.size() == 1 ? QStringLiteral(" has") : QStringLiteral(" have")) +
                   QStringLiteral(" no key now."),
               before);
}

void KeyBindingEditor::resetKeys() {
    const StoredBindings before = storedBindings();
    for (Keymap::Action action : Keymap::allActions) Keymap::setMacKeyCode(std::nullopt, action, keyBindings_);
    capturing_.reset();
    ++revision_;
    if (onBindingsChanged) onBindingsChanged();
    endCaptureView();
    showKeys();
    // Nothing was changed: nothing to say or undo.
    if (std::all_of(before.begin(), before.end(), [](const auto& stored) { return !stored; })) {
        showNotice({}, std::nullopt);
        return;
    }
    showNotice(QStringLiteral("Every key is back to its default."), before);
}

KeyBindingEditor::StoredBindings KeyBindingEditor::storedBindings() const {
    StoredBindings stored;
    for (std::size_t i = 0; i < Keymap::allActions.size(); ++i) {
        stored[i] = keyBindings_.integer(Keymap::preferenceKey(Keymap::allActions[i]));
    }
    return stored;
}

void KeyBindingEditor::showNotice(const QString& text, std::optional<StoredBindings> before) {
    undoTo_ = std::move(before);
    notice_->setText(text);
    undoButton_->setVisible(undoTo_.has_value());
    noticeRow_->setVisible(!text.isEmpty());
    // The row under the card changes while the keyboard stays on the key or Reset: it is said, once.
    if (!text.isEmpty()) Announcer::say(this, text);
}

QString KeyBindingEditor::noticeText() const { return noticeRow_->isVisible() ? notice_->text() : QString(); }

void KeyBindingEditor::undo() {
    if (!undoTo_) return;
    const StoredBindings before = *undoTo_;
    for (std::size_t i = 0; i < Keymap::allActions.size(); ++i) {
        const std::string key = Keymap::preferenceKey(Keymap::allActions[i]);
        if (before[i]) keyBindings_.setInteger(key, *before[i]);
        else keyBindings_.remove(key);
    }
    capturing_.reset();
    ++revision_;
    if (onBindingsChanged) onBindingsChanged();
    showNotice({}, std::nullopt);
    endCaptureView();
    showKeys();
}

void KeyBindingEditor::beginCapture(Keymap::Action action) {
    if (auto control = handheldControl(action); control && onSelect) onSelect(*control);
    capturing_ = action;
    showCapture();
}

void KeyBindingEditor::cancelCapture() {
    capturing_.reset();
    endCaptureView();
}

QWidget* KeyBindingEditor::groupTitle(const QString& title) {
    auto* heading = new BindingRowFrame(card_, nullptr, false, true);
    heading->setMinimumHeight(28);
    heading->setAccessibleName(title);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(14, 0, 14, 0);
    auto* label = secondaryLabel(title, heading, 12, QFont::DemiBold);
    row->addWidget(label);
    row->addStretch(1);
    return heading;
}

QWidget* KeyBindingEditor::bindingRow(Keymap::Action action) {
    const auto control = handheldControl(action);
    const bool isSelected = control && control == selected_;
    const QString title = rowTitle(action);
    auto* frame = new BindingRowFrame(
        card_,
        [this, control] {
            if (control && onSelect) onSelect(*control);
        },
        isSelected, false);
    frame->setMinimumHeight(34);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, frame);
    label->setFont(sizedFont(label->font(), 13, isSelected ? QFont::DemiBold : QFont::Normal));
    row->addWidget(label);
    row->addStretch(1);
    row->addSpacing(8);
    const QString keyName = QString::fromStdString(Keymap::keyName(Keymap::macKeyCode(action, keyBindings_)));
    auto* button = new QPushButton(keyName, frame);
    button->setObjectName(bindingControlName(action));
    button->setMinimumWidth(80);
    button->setFont(sizedFont(button->font(), 12));
    button->setAccessibleName(bindingButtonName(title, keyName));
    button->setAccessibleDescription(QStringLiteral("Press a new key to assign it, or Escape to cancel."));
    button->setToolTip(QStringLiteral("Change the PC key for ") + title);
    button->setCheckable(false);
    if (isSelected) button->setProperty("selectedRow", true);
    connect(button, &QPushButton::clicked, this, [this, action] {
        QMetaObject::invokeMethod(this, [this, action] { beginCapture(action); }, Qt::QueuedConnection);
    });
    row->addWidget(button);
    rows_.push_back(Row{action, frame, label, button});
    return frame;
}

void KeyBindingEditor::rebuildCard() {
    rows_.clear();
    captureView_ = nullptr;  // goes with the card it stands in
    SettingsCard* old = card_;
    card_ = new SettingsCard(this);
    auto* header = new QWidget(card_);
    header->setMinimumHeight(32);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 0, 14, 0);
    headerRow->addWidget(secondaryLabel(QStringLiteral("Handheld control"), header, 12, QFont::DemiBold));
    headerRow->addStretch(1);
    headerRow->addWidget(secondaryLabel(QStringLiteral("PC key"), header, 12, QFont::DemiBold));
    card_->add(header);
    card_->addHairline();
    auto group = [&](const QString& title, const std::vector<Keymap::Action>& actions) {
        card_->add(groupTitle(title));
        for (Keymap::Action action : actions) {
            card_->addHairline();
            card_->add(bindingRow(action));
        }
    };
    group(QStringLiteral("Face buttons"), faceActions_);
    if (profile_.hasDpad) group(QStringLiteral("D-pad"), dpadActions_);
    if (const auto others = otherActions(); !others.empty()) group(QStringLiteral("Shoulders & menu"), others);
    if (old) {
        delete cardSlot_->replaceWidget(old, card_);
        // The keyboard stays on the row it was on (the key just recorded, the capture just begun).
        carryFocus(old, card_);
        retireWidget(old);
    } else {
        cardSlot_->addWidget(card_);
    }
    orderTabStops();
    if (capturing_) showCapture();
}

void KeyBindingEditor::orderTabStops() {
    // The rows are made after the notice's Undo and "Reset keys": Tab takes them first, as they
    // read, each row's key button or the capture field standing in for it.
    std::vector<QWidget*> stops;
    for (const Row& row : rows_) {
        if (captureView_ && captureView_->parentWidget() == row.frame) stops.push_back(captureView_);
        else stops.push_back(row.button);
    }
    if (stops.empty()) return;
    for (QWidget* widget = undoButton_->previousInFocusChain(); widget && widget != undoButton_;
         widget = widget->previousInFocusChain()) {
        if (widget->focusPolicy() != Qt::NoFocus && widget != card_ && !card_->isAncestorOf(widget)) {
            QWidget::setTabOrder(widget, stops.front());
            break;
        }
    }
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
    QWidget::setTabOrder(stops.back(), undoButton_);
    QWidget::setTabOrder(undoButton_, resetButton_);
}

}  // namespace vantle::app
