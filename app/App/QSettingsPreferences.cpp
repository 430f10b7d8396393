#include "App/QSettingsPreferences.hpp"

#include <QByteArray>

namespace vantle::app {
namespace {

// QSettings treats '/' as a group separator; our keys are dotted and never contain it, but a key
// from elsewhere could. Escape it so the key round-trips.
QString toQtKey(const std::string& key) {
    QString k = QString::fromStdString(key);
    k.replace(QLatin1Char('%'), QLatin1String("%25"));
    k.replace(QLatin1Char('/'), QLatin1String("%2F"));
    k.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return k;
}

std::string fromQtKey(const QString& key) {
    QString k = key;
    k.replace(QLatin1String("%2F"), QLatin1String("/"));
    k.replace(QLatin1String("%5C"), QLatin1String("\\"));
    k.replace(QLatin1String("%25"), QLatin1String("%"));
    return k.toStdString();
}

}  // namespace

QSettingsPreferences::QSettingsPreferences() : settings_(std::make_unique<QSettings>(QStringLiteral("Vantle"), QStringLiteral("Vantle"))) {}

QSettingsPreferences::QSettingsPreferences(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<PreferenceValue> QSettingsPreferences::value(const std::string& key) const {
    QVariant v;
    {
        std::lock_guard lock(mutex_);
        v = settings_->value(toQtKey(key));
    }
    if (!v.isValid()) return std::nullopt;
    switch (v.typeId()) {
        case QMetaType::Bool: return PreferenceValue{v.toBool()};
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return PreferenceValue{static_cast<std::int64_t>(v.toLongLong())};
        case QMetaType::Double:
        case QMetaType::Float: return PreferenceValue{v.toDouble()};
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            return PreferenceValue{PreferenceData(b.begin(), b.end())};
        }
        default: return PreferenceValue{v.toString().toStdString()};
    }
}

void QSettingsPreferences::set(const std::string& key, const PreferenceValue& value) {
    QVariant v;
    if (auto* b = std::get_if<bool>(&value)) v = *b;
    else if (auto* i = std::get_if<std::int64_t>(&value)) v = static_cast<qlonglong>(*i);
    else if (auto* d = std::get_if<double>(&value)) v = *d;
    else if (auto* s = std::get_if<std::string>(&value)) v = QString::fromStdString(*s);
    else if (auto* data = std::get_if<PreferenceData>(&value))
        v = QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
    const QString qtKey = toQtKey(key);
    std::lock_guard lock(mutex_);
    // A value already stored is not written again: every write has QSettings rewrite the whole file
    // (each time waiting for the disk, twice) on the main thread's next turn, and the start writes
    // back the settings it read. A value read from the file is text; the one written is the same
    // when its text is.
    const QVariant stored = settings_->value(qtKey);
    if (stored.isValid()) {
        const bool same = stored.typeId() == v.typeId()
                              ? stored == v
                              : stored.typeId() == QMetaType::QString && v.typeId() != QMetaType::QByteArray &&
                                    stored.toString() == v.toString();
        if (same) return;
    }
    settings_->setValue(qtKey, v);
}

void QSettingsPreferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    settings_->remove(toQtKey(key));
}

std::vector<std::string> QSettingsPreferences::keys() const {
    QStringList all;
    {
        std::lock_guard lock(mutex_);
        all = settings_->allKeys();
    }
    std::vector<std::string> out;
    for (const QString& k : all) out.push_back(fromQtKey(k));
    return out;
}

void QSettingsPreferences::sync() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

}  // namespace vantle::app
