#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::submission {

// The body of the walk-in client created on the service (POST /contacts) when the company has
// none: the country's name and identification, `type` ["client"], the company's address unless
// the country says otherwise. `placeholderEmail` is Costa Rica's fixed address (a setting).
nlohmann::json walkInClientBody(const QString& country, const nlohmann::json& company, bool electronicInvoicing,
                                const QString& placeholderEmail = {});

}  // namespace tendra::submission
