/*
 * Gives access to state slices by name, as JSON, for callers that do not know the slice types.
 * Each call finds the typed holder through the name index and leaves the conversion to it. An
 * unknown name reads as null JSON and is ignored on writing.
 */
#include "Store.h"

#include <QLoggingCategory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcStore, "tendra.store")
}

Store::Base* Store::byName(std::string_view name) const {
    auto it = m_byName.find(std::string(name));
    return it == m_byName.end() ? nullptr : it->second;
}

QStringList Store::sliceNames() const {
    QStringList out;
    for (const auto& name : m_order) out.append(QString::fromStdString(name));
    return out;
}

nlohmann::json Store::toJson() const {
    nlohmann::json state = nlohmann::json::object();
    for (const auto& name : m_order) state[name] = m_byName.at(name)->toJson();
    return state;
}

nlohmann::json Store::sliceJson(std::string_view name) const {
    const Base* slice = byName(name);
    return slice ? slice->toJson() : nlohmann::json();
}

nlohmann::json Store::defaultJson(std::string_view name) const {
    const Base* slice = byName(name);
    return slice ? slice->defaultJson() : nlohmann::json();
}

void Store::setSliceJson(std::string_view name, const nlohmann::json& value) {
    Base* slice = byName(name);
    if (!slice || m_sealed) return;
    try {
        slice->fromJson(value);
    } catch (const nlohmann::json::exception& e) {
        qCWarning(lcStore) << "stored state of" << QString::fromStdString(slice->name)
                           << "does not convert; starting from its default:" << e.what();
        // The holder converts into a copy, so a failed conversion has not touched the old value;
        // the reset replaces that too.
        slice->reset();
    }
    Q_EMIT sliceChanged(QString::fromStdString(slice->name));
}

// Does not look at the seal. Observers run after each single reset, while later slices still hold
// their old values.
void Store::resetAll() {
    for (const auto& name : m_order) {
        m_byName.at(name)->reset();
        Q_EMIT sliceChanged(QString::fromStdString(name));
    }
}

}  // namespace tendra
