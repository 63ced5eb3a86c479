#pragma once

// The country document strategies, one file each (registered by `createStrategy`).

#include "invoice/CountryStrategy.h"

#include <memory>

namespace tendra::invoice::countries {

// A member of a record; null when missing or when the value is not a record.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::unique_ptr<CountryStrategy> argentina();
std::unique_ptr<CountryStrategy> colombia();
std::unique_ptr<CountryStrategy> costaRica();
std::unique_ptr<CountryStrategy> dominicanRepublic();
std::unique_ptr<CountryStrategy> international();
std::unique_ptr<CountryStrategy> mexico();
std::unique_ptr<CountryStrategy> panama();
std::unique_ptr<CountryStrategy> peru();
std::unique_ptr<CountryStrategy> spain();
std::unique_ptr<CountryStrategy> usa();

}  // namespace tendra::invoice::countries
