/*
 * Passes writes and removals to the wrapped store, then signals the key that was touched.
 */
#include "Design/NotifyingPreferences.hpp"

namespace vantle::app {

NotifyingPreferences::NotifyingPreferences(std::shared_ptr<Preferences> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {}

void NotifyingPreferences::set(const std::string& key, const PreferenceValue& value) {
    store_->set(key, value);
    // Sent even when the new value equals the stored one.
    emit changed(QString::fromStdString(key));
}

void NotifyingPreferences::remove(const std::string& key) {
    store_->remove(key);
    emit changed(QString::fromStdString(key));
}

}  // namespace vantle::app
