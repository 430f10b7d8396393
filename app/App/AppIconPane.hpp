#pragma once

#include <QWidget>
#include <array>
#include <map>
#include <string>

#include "Design/AppIconSwatch.hpp"

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vantle::app {

class AppearancePreferences;
class AppearanceSegmentedControl;
class IconChoiceButton;
class IconColumnLabel;
class SelectedIconCard;

// The App Icon settings pane: the icon appearance (System, Light, Dark), the two chosen icons,
// the button-marks switch, a group filter and a search field over the catalog, and one choice
// button per variant. Writes the appearance model at once. Keeps its widgets: a change of the
// preferences re-renders them in place, and the filter and the search only show, hide and order
// the sections and rows, so the search field keeps the keyboard while the person types. A row's
// choice buttons are built when the row first scrolls into view, and kept.
class AppIconPane final : public QWidget {
    Q_OBJECT
public:
    explicit AppIconPane(AppearancePreferences* appearance, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct SectionBlock {
        QWidget* widget = nullptr;
        std::array<IconColumnLabel*, 2> labels{};
        QVBoxLayout* rows = nullptr;
    };
    struct RowSlot {
        QWidget* widget = nullptr;
        QHBoxLayout* layout = nullptr;
        std::string system;
        AppIconVariant light;
        AppIconVariant dark;
        std::array<IconChoiceButton*, 2> buttons{};
    };

    // Everything the preferences decide, applied to the widgets in place.
    void render();
    // The sections kept by the filter and the search, in order; rows are built lazily.
    void renderCatalog();
    SectionBlock& sectionBlock(const std::string& id, const std::string& group);
    RowSlot& rowSlot(const AppIconRow& row);
    void applyRowState(RowSlot& slot);
    void scheduleBuild();
    void buildVisibleRows();

    AppearancePreferences* appearance_;
    IconGroupFilter filter_ = IconGroupFilter::all;
    QScrollArea* scroll_ = nullptr;
    AppearanceSegmentedControl* control_ = nullptr;
    std::array<SelectedIconCard*, 2> cards_{};
    QLabel* description_ = nullptr;
    QCheckBox* marks_ = nullptr;
    QButtonGroup* filterGroup_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* catalog_ = nullptr;
    QVBoxLayout* catalogLayout_ = nullptr;
    QLabel* noResults_ = nullptr;
    std::map<std::string, SectionBlock> sections_;  // by section id
    std::map<std::string, RowSlot> rows_;           // by row id
    bool buildScheduled_ = false;
};

}  // namespace vantle::app
