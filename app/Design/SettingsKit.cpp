#include "Design/LivePalette.hpp"
#include "Design/SettingsKit.hpp"

#include <vector>

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Design/QtDesign.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {

bool isDarkScheme(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

QString segmentStyle() {
    // Every segment has the same box, checked or not (the border, its radius and the padding are
    // the plain segment's; the checked one changes colours only): a segment measured in one state
    // keeps its size in the other. The outline's grey stands out at 3:1 and more from the window
    // and from a card, light or dark; the text keeps the palette's colour.
    return QStringLiteral(
        "QPushButton { border: 1px solid #808080; border-radius: 3px; padding: 3px 8px; }"
        // The segments touch and read as one control: only the picker's outer corners are
        // rounded, and a segment after the first shares its left edge with the one before.
        "QPushButton[vantleSegmentPlace=\"first\"] { border-top-right-radius: 0; border-bottom-right-radius: 0; }"
        "QPushButton[vantleSegmentPlace=\"middle\"] { border-radius: 0; border-left-width: 0; }"
        "QPushButton[vantleSegmentPlace=\"last\"] { border-top-left-radius: 0; border-bottom-left-radius: 0; "
        "border-left-width: 0; }"
        "QPushButton:pressed { background: rgba(128, 128, 128, 64); }"
        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
        "border-color: palette(highlight); }");
}

SettingsPageColumn::SettingsPageColumn(QWidget* parent, int spacing) : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(28, 28, 28, 28);
    auto* frame = new QWidget(this);
    frame->setMaximumWidth(700);
    column_ = new QVBoxLayout(frame);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    outer->addStretch(0);
    outer->addWidget(frame, 1, Qt::AlignTop);
    outer->addStretch(0);
}

void SettingsPageColumn::add(QWidget* child) { column_->addWidget(child); }
void SettingsPageColumn::addStretch() { column_->addStretch(1); }

QWidget* makeSettingsPageHeader(const QString& title, const QString& lead, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    titleLabel->setFont(themeFont(Theme::TypeStyles::heroTitle, titleLabel->font()));
    titleLabel->setAccessibleName(title);
    auto* leadLabel = new QLabel(lead, header);
    leadLabel->setObjectName(QStringLiteral("pageLead"));
    QFont leadFont = leadLabel->font();
    leadFont.setPixelSize(14);
    leadLabel->setFont(leadFont);
    leadLabel->setWordWrap(true);
    useSecondaryText(leadLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(leadLabel);
    return header;
}

void makeSegmentedPicker(QWidget* group, const QString& name) {
    setAccessibleRole(group, QAccessible::Grouping);
    group->setAccessibleName(name);
    // The segments in the order the picker's row lays them out.
    std::vector<QAbstractButton*> segments;
    if (QLayout* row = group->layout()) {
        for (int i = 0; i < row->count(); ++i) {
            auto* button = qobject_cast<QAbstractButton*>(row->itemAt(i)->widget());
            if (button && button->isCheckable()) segments.push_back(button);
        }
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        QAbstractButton* button = segments[i];
        button->setAutoExclusive(true);
        // The style rings the segment the keyboard is on inside its box (ControlStyle): a halo around it
        // would be cut off by the picker, whose segments touch.
        button->setProperty("focusHalo", false);
        button->setProperty(segmentProperty, true);
        if (segments.size() > 1) {
            button->setProperty("vantleSegmentPlace", i == 0                   ? QStringLiteral("first")
                                                      : i + 1 == segments.size() ? QStringLiteral("last")
                                                                                 : QStringLiteral("middle"));
        }
    }
    // The style's own pressed look is barely darker than the other segments, and in dark not at all.
    // Set after the segments' places, which its rules read.
    group->setStyleSheet(segmentStyle());
}

SettingsCard::SettingsCard(QWidget* parent) : QFrame(parent) {
    setAccessibleRole(this, QAccessible::Grouping);
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
}

void SettingsCard::add(QWidget* row) { rows_->addWidget(row); }
void SettingsCard::addHairline() { rows_->addWidget(new SettingsHairline(this)); }

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(outer, 10, 10);
    painter.fillPath(shape, palette().color(QPalette::Base));
    // The 1-px border lies wholly inside the card.
    QPainterPath border;
    border.addRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    painter.setPen(QPen(themeColour(Theme::hairline(isDarkScheme(this))), 1));
    painter.drawPath(border);
}

SettingsHairline::SettingsHairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void SettingsHairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(Theme::hairline(isDarkScheme(this))));
}

QWidget* makeSettingsFormRow(const QString& label, QWidget* value, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setMinimumHeight(44);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(12);
    auto* text = new QLabel(label, row);
    text->setBuddy(value);
    if (value->accessibleName().isEmpty()) value->setAccessibleName(label);
    QFont font = text->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    text->setFont(font);
    text->setFixedWidth(120);
    layout->addWidget(text);
    value->setParent(row);
    layout->addWidget(value);
    layout->addStretch(1);
    return row;
}

AppearanceSegmentedControl::AppearanceSegmentedControl(const QString& label, QWidget* parent) : QWidget(parent) {
    setAccessibleName(label);
    setFixedSize(252, 26);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int index = 0;
    for (const char* title : {"System", "Light", "Dark"}) {
        auto* button = new QPushButton(QString::fromLatin1(title), this);
        button->setObjectName(QString::fromLatin1(title));
        button->setCheckable(true);
        button->setFixedSize(84, 26);
        group_->addButton(button, index++);
        layout->addWidget(button);
    }
    group_->button(0)->setChecked(true);
    makeSegmentedPicker(this, label);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (const auto mode = modeForSegment(id)) {
            selection_ = *mode;
            emit changed(*mode);
        }
    });
}

std::optional<AppAppearanceMode> AppearanceSegmentedControl::modeForSegment(int segment) {
    switch (segment) {
    case 0: return AppAppearanceMode::system;
    case 1: return AppAppearanceMode::light;
    case 2: return AppAppearanceMode::dark;
    default: return std::nullopt;
    }
}

void AppearanceSegmentedControl::setSelection(AppAppearanceMode mode) {
    selection_ = mode;
    const int id = mode == AppAppearanceMode::system ? 0 : mode == AppAppearanceMode::light ? 1 : 2;
    if (auto* button = group_->button(id)) button->setChecked(true);
}

void tellChoice(QComboBox* picker) {
    const auto tell = [picker] { picker->setAccessibleDescription(picker->currentText()); };
    tell();
    QObject::connect(picker, &QComboBox::currentIndexChanged, picker, tell);
}

}  // namespace vantle::app
