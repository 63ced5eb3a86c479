#pragma once

#include "sandbox/DemoData.h"

#include <stdexcept>
#include <string>

namespace tendra::test {

// The stand-in's demo company of a country ("colombia", "spain", ...).
inline const sandbox::DemoCompany& demoCompany(const std::string& country) {
    for (const auto& company : sandbox::demoCompanies()) {
        if (company.country == country) return company;
    }
    throw std::runtime_error("no demo company for " + country);
}

}  // namespace tendra::test
