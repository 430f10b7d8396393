#pragma once

#include <QWidget>

#include "Design/AppIconSwatch.hpp"

class QLineEdit;
class QVBoxLayout;

namespace vantle::app {

class AppearancePreferences;

// The App Icon settings pane: the icon appearance (System, Light, Dark), the two chosen icons,
// the button-marks switch, a group filter and a search field over the catalog, and one choice
// tile per variant. Writes the appearance model at once; re-renders when it changes.
class AppIconPane final : public QWidget {
    Q_OBJECT
public:
    explicit AppIconPane(AppearancePreferences* appearance, QWidget* parent = nullptr);

private:
    void rebuild();

    AppearancePreferences* appearance_;
    IconGroupFilter filter_ = IconGroupFilter::all;
    QLineEdit* search_ = nullptr;
    QWidget* dynamic_ = nullptr;
    QVBoxLayout* dynamicLayout_ = nullptr;
};

}  // namespace vantle::app
