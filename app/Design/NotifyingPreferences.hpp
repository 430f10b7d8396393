#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

// Preferences that announce every write, so that two views of one key (the close action in the
// settings window and on the device page) show the same value. Writes go straight to the store.
class NotifyingPreferences final : public QObject, public Preferences {
    Q_OBJECT
public:
    explicit NotifyingPreferences(std::shared_ptr<Preferences> store, QObject* parent = nullptr);

    std::optional<PreferenceValue> value(const std::string& key) const override { return store_->value(key); }
    void set(const std::string& key, const PreferenceValue& value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override { return store_->keys(); }

signals:
    // Emitted on the thread that wrote, after the write.
    void changed(const QString& key);

private:
    std::shared_ptr<Preferences> store_;
};

}  // namespace vantle::app
