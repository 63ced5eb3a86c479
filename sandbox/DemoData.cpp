/*
 * Builds the records of a set of demo companies, one per country variant, and writes them to
 * Storage. A table of profiles holds most of what differs by country; helpers turn it into taxes,
 * items, clients, numerations, stations and the company itself. Generated records depend on the
 * company, the kind of record and the index alone, so one can be rebuilt without its predecessors,
 * with or without storing it. A company has to be seeded before its open documents, which read the
 * company, a client and numerations back. Fixed records use small ids, generated ones start at
 * 1001.
 */
#include "DemoData.h"

#include "SaleAmounts.h"
#include "Stamps.h"
#include "Storage.h"

#include <QDateTime>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace tendra::sandbox {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Country profiles
// ---------------------------------------------------------------------------------------------

enum class Country { colombia, mexico, costaRica, peru, argentina, panama, dominicana, spain, usa, other };

// The postal code is text because a number would lose the leading zero of "050001" and could not
// hold the letter of "C1043".
struct Place {
    const char* city;
    const char* department;  // department, state or province
    const char* zip;
};

// Everything that differs between the demo companies apart from the per-country functions below.
struct Profile {
    // The rows of the table below fill this struct by position, without member names. Long runs of
    // members share the type `const char*`, so two neighbours swapped here but not in all ten rows
    // would still compile and put the texts into the wrong members.
    Country country;
    const char* key;  // applicationVersion
    const char* companyId;
    const char* legalName;
    const char* tradeName;
    const char* domain;  // e-mail domain of the company's users
    const char* adminFirst;
    const char* adminLast;
    const char* adminPosition;
    const char* adminLanguage;
    const char* cashierFirst;
    const char* cashierLast;
    const char* cashierLanguage;
    const char* currencyCode;
    const char* currencySymbol;
    const char* currencyName;
    const char* timezone;
    // Digits after the decimal point in amounts. With 0, money() writes JSON integers; otherwise
    // it writes floating-point numbers rounded to this many digits. localPrice() and the shares
    // paid on open documents round to it as well.
    int decimals;
    const char* decimalSeparator;
    const char* dateFormat;
    // This factor and the step below turn a base price into a local one in localPrice(): 1.2
    // dollars at factor 18 is 21.6, and with step 0.5 that becomes 21.5.
    double priceFactor;  // local currency units per US dollar of the catalogue's base prices
    double priceStep;    // prices are whole multiples of this
    // The length is fixed: barcode() puts nine more digits behind the prefix, and ean13() reads
    // exactly twelve.
    const char* barcodePrefix;   // three digits
    const char* addressCountry;  // `address.country` of contacts
    const char* companySuffix;   // legal form appended to generated business names
    const char* bankA;
    const char* bankB;
    const char* street;  // the company's street address
    // The first place stands for the company's own city: the stations' receipt address uses it,
    // and a generated client gets it outright half of the time and otherwise draws from all five.
    // The array has a fixed size so that a client can be placed with a plain index.
    std::array<Place, 5> places;
};

// Holds one row for each enumerator of Country. profileOf() falls back to the last row, so `other`
// has to stay there, and demoCompanies() lists the companies in this order. The table is a
// function-local static: it is built on the first call and lives until the program ends, which
// lets other code keep references to its rows.
const std::array<Profile, 10>& profiles() {
    static const std::array<Profile, 10> table = {{
        {Country::colombia, "colombia", "1001", "Tienda La Esquina S.A.S.", "Tienda La Esquina", "tiendalaesquina.test",
         "Laura", "Restrepo", "Administradora", "es_CO", "Andrés", "Quintero", "es_CO", "COP", "$", "Peso colombiano",
         "America/Bogota", 0, ",", "DD/MM/YYYY", 4000, 50, "770", "COL", "S.A.S.", "Bancolombia", "Davivienda",
         "Carrera 7 # 45-12",
         {{{"Bogotá, D.C.", "Bogotá D.C.", "110231"},
           {"Medellín", "Antioquia", "050001"},
           {"Cali", "Valle del Cauca", "760001"},
           {"Barranquilla", "Atlántico", "080001"},
           {"Bucaramanga", "Santander", "680001"}}}},
        {Country::mexico, "mexico", "1002", "Abarrotes Don Chucho S.A. de C.V.", "Abarrotes Don Chucho", "donchucho.test",
         "Mariana", "Olvera", "Gerente", "es_MX", "Jorge", "Téllez", "es_MX", "MXN", "$", "Peso mexicano",
         "America/Mexico_City", 2, ".", "DD/MM/YYYY", 18, 0.5, "750", "MEX", "S.A. de C.V.", "BBVA México", "Banorte",
         "Av. Álvaro Obregón 128, Col. Roma Norte",
         {{{"Ciudad de México", "Ciudad de México", "06700"},
           {"Guadalajara", "Jalisco", "44100"},
           {"Monterrey", "Nuevo León", "64000"},
           {"Puebla", "Puebla", "72000"},
           {"Mérida", "Yucatán", "97000"}}}},
        {Country::costaRica, "costaRica", "1003", "Pulpería El Guanacaste S.A.", "Pulpería El Guanacaste",
         "elguanacaste.test", "Daniela", "Solís", "Administradora", "es_CR", "Esteban", "Villalobos", "es_CR", "CRC",
         "₡", "Colón costarricense", "America/Costa_Rica", 2, ",", "DD/MM/YYYY", 520, 5, "744", "CRI", "S.A.",
         "Banco Nacional", "BAC Credomatic", "Avenida 2, entre calles 5 y 7",
         {{{"San José", "San José", "10101"},
           {"Heredia", "Heredia", "40101"},
           {"Alajuela", "Alajuela", "20101"},
           {"Cartago", "Cartago", "30101"},
           {"Liberia", "Guanacaste", "50101"}}}},
        {Country::peru, "peru", "1004", "Bodega Santa Rosa S.A.C.", "Bodega Santa Rosa", "bodegasantarosa.test", "Rosa",
         "Huamán", "Gerente general", "es_PE", "Diego", "Quispe", "es_PE", "PEN", "S/", "Sol", "America/Lima", 2, ".",
         "DD/MM/YYYY", 3.8, 0.1, "775", "Perú", "S.A.C.", "BCP", "Interbank", "Jr. de la Unión 745",
         {{{"Lima", "Lima", "15001"},
           {"Arequipa", "Arequipa", "04001"},
           {"Cusco", "Cusco", "08001"},
           {"Trujillo", "La Libertad", "13001"},
           {"Piura", "Piura", "20001"}}}},
        {Country::argentina, "argentina", "1005", "Almacén Don Ramón S.R.L.", "Almacén Don Ramón",
         "almacendonramon.test", "Florencia", "Ibarra", "Socia gerente", "es_AR", "Matías", "Gorostiaga", "es_AR", "ARS",
         "$", "Peso argentino", "America/Argentina/Buenos_Aires", 2, ",", "DD/MM/YYYY", 1100, 10, "779", "ARG",
         "S.R.L.", "Banco de la Nación Argentina", "Banco Galicia", "Av. Corrientes 1234",
         {{{"Ciudad Autónoma de Buenos Aires", "Ciudad Autónoma de Buenos Aires", "C1043"},
           {"Córdoba", "Córdoba", "X5000"},
           {"Rosario", "Santa Fe", "S2000"},
           {"Mendoza", "Mendoza", "M5500"},
           {"La Plata", "Buenos Aires", "B1900"}}}},
        {Country::panama, "panama", "1006", "Minisúper El Canal S.A.", "Minisúper El Canal", "minisuperelcanal.test",
         "Itzel", "Castillo", "Gerente", "es_PA", "Luis", "Batista", "es_PA", "USD", "$", "Dólar estadounidense",
         "America/Panama", 2, ".", "DD/MM/YYYY", 1, 0.01, "745", "PAN", "S.A.", "Banco General", "Banistmo",
         "Vía España, Edificio Plaza, local 4",
         {{{"Panamá", "Panamá", "0801"},
           {"Colón", "Colón", "0301"},
           {"David", "Chiriquí", "0401"},
           {"Santiago", "Veraguas", "0901"},
           {"Chitré", "Herrera", "0601"}}}},
        {Country::dominicana, "republicaDominicana", "1007", "Colmado La Bendición S.R.L.", "Colmado La Bendición",
         "colmadolabendicion.test", "Yokasta", "Peña", "Propietaria", "es_DO", "Rafael", "Almonte", "es_DO", "DOP",
         "RD$", "Peso dominicano", "America/Santo_Domingo", 2, ".", "DD/MM/YYYY", 60, 1, "746", "República Dominicana",
         "S.R.L.", "Banco Popular", "Banreservas", "Av. Duarte 215, Villa Consuelo",
         {{{"Santo Domingo de Guzmán", "Distrito Nacional", "10101"},
           {"Santiago de los Caballeros", "Santiago", "51000"},
           {"La Romana", "La Romana", "22000"},
           {"San Pedro de Macorís", "San Pedro de Macorís", "21000"},
           {"Puerto Plata", "Puerto Plata", "57000"}}}},
        {Country::spain, "spain", "1008", "Ultramarinos Peñalara S.L.", "Ultramarinos Peñalara",
         "ultramarinospenalara.test", "Carmen", "Ruiz", "Gerente", "es_ES", "Íñigo", "Salvatierra", "es_ES", "EUR", "€",
         "Euro", "Europe/Madrid", 2, ",", "DD/MM/YYYY", 0.95, 0.01, "843", "ESP", "S.L.", "CaixaBank", "BBVA",
         "Calle de Toledo, 58",
         {{{"Madrid", "Madrid", "28005"},
           {"Barcelona", "Barcelona", "08002"},
           {"Valencia", "Valencia", "46002"},
           {"Sevilla", "Sevilla", "41004"},
           {"Zaragoza", "Zaragoza", "50001"}}}},
        {Country::usa, "usa", "1009", "Sunrise Corner Market LLC", "Sunrise Corner Market", "sunrisecornermarket.test",
         "Emily", "Carter", "Store manager", "en_US", "Carlos", "Medina", "es_US", "USD", "$", "US Dollar",
         "America/New_York", 2, ".", "MM/DD/YYYY", 1, 0.01, "081", "USA", "LLC", "Chase Bank", "Bank of America",
         "1450 SW 8th Street",
         {{{"Miami", "FL", "33135"},
           {"Orlando", "FL", "32801"},
           {"Houston", "TX", "77002"},
           {"Los Angeles", "CA", "90012"},
           {"New York", "NY", "10001"}}}},
        {Country::other, "other", "1010", "Comercial Los Andes Cía. Ltda.", "Comercial Los Andes",
         "comerciallosandes.test", "Verónica", "Andrade", "Gerente", "es", "Paúl", "Cevallos", "es", "USD", "$",
         "Dólar estadounidense", "America/Guayaquil", 2, ".", "DD/MM/YYYY", 1, 0.01, "786", "ECU", "Cía. Ltda.",
         "Banco Pichincha", "Produbanco", "Av. Amazonas N24-155 y Calama",
         {{{"Quito", "Pichincha", "170150"},
           {"Guayaquil", "Guayas", "090150"},
           {"Cuenca", "Azuay", "010150"},
           {"Loja", "Loja", "110150"},
           {"Ambato", "Tungurahua", "180150"}}}},
    }};
    return table;
}

// A company whose country is not one of the variants is treated as the international version.
const Profile& profileOf(const DemoCompany& company) {
    // The match is on the country key and not on the company id, so a company with an id of its
    // own still gets its country's data. The id then goes into the random seeds, which is why two
    // companies of one country differ in their generated records.
    for (const Profile& p : profiles()) {
        if (company.country == p.key) return p;
    }
    return profiles().back();
}

bool is(const Profile& p, Country c) { return p.country == c; }

// ---------------------------------------------------------------------------------------------
// Deterministic numbers
// ---------------------------------------------------------------------------------------------

// splitmix64: tiny, fast and good enough to vary demo records.
struct Rng {
    // The whole generator is this one word, so a copy goes on with the same sequence
    // independently. Functions that should advance the caller's sequence therefore take an Rng by
    // reference, while rngFor() hands out a fresh one by value.
    std::uint64_t state;
    std::uint64_t next() {
        // The counter moves by an odd constant, so it runs through all 2^64 values before one
        // repeats; the mixing below works on a copy and does not feed back into it. Unsigned
        // overflow wraps by definition, which the arithmetic counts on.
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // `n` must be above zero, since 0 would divide by zero. The result lies in [0, n). The
    // remainder slightly favours small values, which is of no weight while `n` is tiny against
    // 2^64.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // Takes one draw whatever the outcome. With 75 the values 0 to 74 give true; 0 gives false and
    // 100 gives true for each possible draw.
    bool percent(int p) { return below(100) < p; }
    double between(double low, double high) {
        // The shift leaves 53 bits, as many as a double holds exactly, and the factor is 2^-53, so
        // the fraction lies in [0, 1). A fraction of 0.5 between 0.9 and 1.3 gives 1.1.
        return low + (high - low) * static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
    }
    // Takes one draw per digit and keeps leading zeros, which is why the result is text and not a
    // number.
    std::string digits(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + below(10)));
        return out;
    }
    // Returns a reference into the array passed in, so the array has to live longer than the use
    // of the result; the callers pass tables with static storage. An empty array would end in
    // below(0).
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& values) {
        return values[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }
};

// FNV-1a over the bytes of the text: XOR first, then multiply. Its result is fixed by the
// algorithm, unlike that of std::hash, so seeds taken from a company id do not change with the
// standard library. The loop variable is unsigned because a negative char would be sign-extended
// and disturb the upper bits in the XOR.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

// Keeps items and clients apart: item 5 and client 5 of a company start from different seeds. The
// values enter the seed, so renumbering them changes the generated data. They start at 1 because 0
// would leave the company hash as it is.
enum Stream : std::uint64_t { kItemStream = 1, kClientStream = 2 };

// Gives each record a generator of its own, seeded from company, stream and index, so that record
// 50,000 can be made without making the ones before it. That is what lets a kit rebuild its parts.
// An index of -1 is allowed and used for the named clients: the cast wraps it to 2^64 - 1, which
// no generated index reaches. The first draw is thrown away.
Rng rngFor(const DemoCompany& company, Stream stream, int index) {
    Rng rng{fnv1a(company.id) ^ (static_cast<std::uint64_t>(stream) * 0xD1B54A32D192ED03ULL)};
    rng.state += static_cast<std::uint64_t>(index) * 0xA0761D6478BD642FULL;
    rng.next();
    return rng;
}

// A bijection of [0, 10^width) that spreads consecutive indexes, so that generated identification
// numbers and barcodes look random while staying unique: an affine step (the multiplier is prime to
// 10), the digits reversed, and another affine step.
std::uint64_t spread(std::uint64_t index, int width, std::uint64_t salt) {
    // Ends up as 10^width, the number of values there are. Traced for width 2 and salt 0, where
    // the two multipliers are 61 and 3: the indexes 1, 2 and 3 become 61, 22 and 83, reversed 16,
    // 22 and 38, and leave the function as 48, 66 and 14.
    std::uint64_t modulus = 1;
    for (int i = 0; i < width; ++i) modulus *= 10;
    // The salt shifts the sequence, so two kinds of number with different salts do not run in
    // step. The product may wrap at 64 bits before the remainder is taken; the offset just has to
    // be the same on each call.
    const std::uint64_t offset = salt * 0x9E3779B97F4A7C15ULL % modulus;
    // Reducing both factors first keeps the product within 64 bits for widths up to 9. An index of
    // 10^width or more is folded back, so uniqueness ends there: with width 6 the index 1,000,000
    // gives the same number as index 0.
    std::uint64_t value = (index % modulus * (2654435761ULL % modulus) + offset) % modulus;
    std::uint64_t reversed = 0;
    for (int i = 0; i < width; ++i) {
        // Runs for the full width and does not stop when the value reaches zero, so leading zeros
        // take part: with width 4, 12 is read as 0012 and becomes 2100. Stopping early would turn
        // both 12 and 120 into 21, and the result would no longer be unique.
        reversed = reversed * 10 + value % 10;
        value /= 10;
    }
    return (reversed * (40503ULL % modulus) + offset / 7) % modulus;
}

// Fills with zeros on the left but does not cut: 7 in width 3 is "007", while 1234 stays "1234".
// Callers that need an exact length have to keep the value below 10^width, as spread() does for
// the same width.
std::string padded(std::uint64_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

// There is no check: the position must lie in the text and the character must be a digit, or the
// sums below go wrong silently.
int digitAt(const std::string& text, std::size_t i) { return text[i] - '0'; }

// ---------------------------------------------------------------------------------------------
// Check digits of the identification numbers and barcodes
// ---------------------------------------------------------------------------------------------

std::string ean13(const std::string& twelve) {
    // Digits weigh 1 and 3 in turn from the left. The Colombian item 1 has "770000000001", which
    // gives 7 + 7 × 3 + 1 × 3 = 31 and the check digit 9. The outer remainder turns the 10 that a
    // sum ending in 0 would give into 0.
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) sum += digitAt(twelve, i) * (i % 2 == 0 ? 1 : 3);
    return twelve + std::to_string((10 - sum % 10) % 10);
}

// Colombian NIT check digit: prime weights from the last digit backwards, modulo 11.
std::string nitCheckDigit(const std::string& number) {
    // The weights follow the digits from the right, so their meaning does not depend on the length
    // of the number; at most 15 digits take part. For "901234567" the sum is 697, which leaves 4
    // modulo 11, and the digit is 11 - 4 = 7. Remainders 0 and 1 are returned as they are, since
    // subtracting them from 11 would give two digits.
    static const int weights[] = {3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71};
    int sum = 0;
    for (std::size_t i = 0; i < number.size() && i < 15; ++i) sum += digitAt(number, number.size() - 1 - i) * weights[i];
    const int rest = sum % 11;
    return std::to_string(rest > 1 ? 11 - rest : rest);
}

// Peruvian RUC and Argentine CUIT share the weights; they differ in the two special results.
int weightedMod11(const std::string& ten) {
    // Returns a value from 1 to 11, not a finished digit: both 10 and 11 are possible and the two
    // callers settle them differently. For "2061234567" the weighted sum is 134, which leaves 2,
    // so the result is 9.
    static const int weights[] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum += digitAt(ten, i) * weights[i];
    return 11 - sum % 11;
}

// Maps the two results that are no single digit, 10 to 0 and 11 to 1. The ten digits "2061234567"
// give 9 and become "20612345679".
std::string rucPeru(const std::string& ten) {
    const int d = weightedMod11(ten);
    return ten + std::to_string(d == 10 ? 0 : d == 11 ? 1 : d);
}

// "30-71234567-8"; a prefix whose check digit would be 10 becomes 33 with check digit 9.
std::string cuit(std::string prefix, const std::string& eight) {
    // "30" with "50012345" sums to 80, which leaves 3 modulo 11, so the number is "30-50012345-8".
    // For prefix 30 the replacement agrees with the weights: a result of 10 means a remainder of
    // 1, and turning 30 into 33 adds 3 × 4 = 12, so the remainder becomes 2 and the digit 9. The
    // prefix is taken by value because it may be rewritten.
    int d = weightedMod11(prefix + eight);
    if (d == 11) d = 0;
    if (d == 10) {
        prefix = "33";
        d = 9;
    }
    return prefix + "-" + eight + "-" + std::to_string(d);
}

// Dominican RNC: eight digits and a weighted modulo 11 check digit.
std::string rnc(const std::string& eight) {
    // "13145678" sums to 152, which leaves 9 modulo 11 and gives the check digit 2. Remainders 0
    // and 1 would give 11 and 10, so they are mapped to 2 and 1.
    static const int weights[] = {7, 9, 8, 6, 5, 4, 3, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += digitAt(eight, i) * weights[i];
    const int rest = sum % 11;
    return eight + std::to_string(rest == 0 ? 2 : rest == 1 ? 1 : 11 - rest);
}

// Appends the Luhn check digit. Doubling starts with the last digit given, because that digit
// stands next to the check digit once it is appended. For "4021234567" the digits add up to 32 and
// the check digit is 8. The loop tests before it decrements, so the unsigned index ends cleanly at
// zero.
std::string luhn(const std::string& digits) {
    int sum = 0;
    bool twice = true;
    for (std::size_t i = digits.size(); i-- > 0;) {
        int d = digitAt(digits, i);
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return digits + std::to_string((10 - sum % 10) % 10);
}

// The remainder modulo 23 picks one of the 23 letters, so the order of the letters is the
// algorithm. 50123456 leaves 16, which is Q.
char dniLetter(std::uint64_t number) { return "TRWAGMYFPDXBNJZSQVHLCKE"[number % 23]; }

// Spanish company NIF: letter, seven digits and a control digit.
std::string cif(char letter, const std::string& seven) {
    // Digits at the first, third, fifth and seventh place are doubled and the two digits of the
    // product added, so 8 becomes 16 and counts 7. "8612345" gives 7 + 6 + 2 + 2 + 6 + 4 + 1 = 28
    // and the control digit 2, written as "B86123452" with the letter B.
    int sum = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        int d = digitAt(seven, i);
        if (i % 2 == 0) {
            d *= 2;
            d = d / 10 + d % 10;
        }
        sum += d;
    }
    return std::string(1, letter) + seven + std::to_string((10 - sum % 10) % 10);
}

// Ecuadorian cédula (nine digits and a modulo 10 check digit).
std::string cedulaEcuador(const std::string& nine) {
    // Doubles from the first digit on, which for nine digits puts a doubled digit next to the
    // check digit, as luhn() does from the other end. "091234567" adds up to 35 and ends in 5.
    int sum = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        int d = digitAt(nine, i) * (i % 2 == 0 ? 2 : 1);
        if (d > 9) d -= 9;
        sum += d;
    }
    return nine + std::to_string((10 - sum % 10) % 10);
}

// Ecuadorian company RUC: nine digits (third digit 9), a modulo 11 digit and the branch "001".
std::string rucEcuador(const std::string& nine) {
    // "179234567" sums to 147, which leaves 4 modulo 11, so the digit is 7 and the whole number
    // "1792345677001". Remainder 0 and remainder 1 both end in 0: the first by the explicit case,
    // the second because 10 is reduced modulo 10.
    static const int weights[] = {4, 3, 2, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 9; ++i) sum += digitAt(nine, i) * weights[i];
    const int rest = sum % 11;
    return nine + std::to_string(rest == 0 ? 0 : (11 - rest) % 10) + "001";
}

// ---------------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------------

// Lower-case ASCII form of a Spanish name for e-mail addresses: accents and ñ folded, anything
// else that is not a letter or digit dropped.
std::string asciiSlug(std::string_view text) {
    // Works on UTF-8 bytes, so it expects the texts of this file to be compiled as UTF-8. Spaces
    // and punctuation vanish too, which joins the words: "La Ñapa" becomes "lanapa".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast comes before isalnum() and tolower(), whose behaviour is undefined for negative
        // values, and bytes above 0x7F are negative where char is signed.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
            continue;
        }
        // 0xC3 leads the two-byte letters that Spanish needs. The second byte is consumed here in
        // each case, known or not, so that it is not read as a character of its own.
        if (c == 0xC3 && i + 1 < text.size()) {
            const auto n = static_cast<unsigned char>(text[++i]);
            // Upper and lower case share a case label, since the result is lower case either way:
            // 0xA1 and 0x81 are á and Á. Second bytes that are not listed drop the character.
            switch (n) {
                case 0xA1: case 0x81: case 0xA0: out.push_back('a'); break;
                case 0xA9: case 0x89: case 0xA8: out.push_back('e'); break;
                case 0xAD: case 0x8D: out.push_back('i'); break;
                case 0xB3: case 0x93: out.push_back('o'); break;
                case 0xBA: case 0x9A: case 0xBC: case 0x9C: out.push_back('u'); break;
                case 0xB1: case 0x91: out.push_back('n'); break;
                case 0xA7: case 0x87: out.push_back('c'); break;
                default: break;
            }
            continue;
        }
        // Other multi-byte characters: skip their continuation bytes.
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

// Goes through asciiSlug(), so spaces are gone as well as accents: "La Espiga" gives "LAESPIGA".
// Callers that want separate words have to convert them one by one.
std::string upperAscii(std::string_view text) {
    std::string out = asciiSlug(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Empty parts are skipped together with their space, so a product without a qualifier or a person
// without a second name shows no double space. A part must be "" and not a null pointer, from
// which a string_view cannot be built.
std::string joinNames(std::initializer_list<std::string_view> words) {
    std::string out;
    for (std::string_view word : words) {
        if (word.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// Tax percentages are stored as text with two decimals: 19 becomes "19.00" and 10.5 becomes
// "10.50". A reader of the record has to parse them.
std::string percentText(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Money
// ---------------------------------------------------------------------------------------------

double roundTo(double value, int decimals) {
    // std::round goes away from zero at the half, so 2.5 without decimals becomes 3 and -2.5
    // becomes -3.
    const double factor = std::pow(10.0, decimals);
    return std::round(value * factor) / factor;
}

// An amount in the company's precision: a whole number when the company uses no decimals.
json money(const Profile& p, double value) {
    // The JSON type changes and not just the digits: a company without decimals stores 26000 as an
    // integer, where a double would be written as 26000.0.
    if (p.decimals == 0) return static_cast<std::int64_t>(std::llround(value));
    return roundTo(value, p.decimals);
}

// A catalogue price (base prices are in US dollars) in the company's currency.
double localPrice(const Profile& p, double usd) {
    // Rounds to whole steps: 6.5 dollars at factor 4000 is 26000, which is 520 steps of 50 and
    // stays as it is. The line below lifts whatever rounds to nothing to one step, so the result
    // is not zero even for an input of zero; a caller that needs a zero has to treat it apart. The
    // last rounding removes the binary remainder that multiplying by a step like 0.1 leaves.
    double value = std::round(usd * p.priceFactor / p.priceStep) * p.priceStep;
    if (value < p.priceStep) value = p.priceStep;
    return roundTo(value, p.decimals);
}

// ---------------------------------------------------------------------------------------------
// Reference data shared by every company
// ---------------------------------------------------------------------------------------------

struct Category {
    // Text, as ids are in the stored records. The number in it must equal the row's place counted
    // from 1, because category() finds a row by position.
    const char* id;
    const char* name;
    const char* description;
    const char* productKeyMexico;     // SAT product key
    const char* productKeyCostaRica;  // CABYS code
};

// Counts from 1 in the order of the rows in categories(), so that a value is both the category's
// id and its position plus one. A new category goes at the end of both lists, and the two
// 15-element arrays of the context have to grow with it.
enum CategoryId {
    kGroceries = 1, kDrinks, kDairy, kBakery, kCleaning, kPersonalCare, kProduce, kSnacks, kMeat, kPets,
    kStationery, kServices, kClothing, kTechnology
};

// The last two texts go into items as `productKey`, the first of them in Mexico and the second in
// Costa Rica; other countries do not store them.
const std::array<Category, 14>& categories() {
    static const std::array<Category, 14> table = {{
        {"1", "Abarrotes", "Granos, aceites, enlatados y despensa", "50192100", "2399100000100"},
        {"2", "Bebidas", "Jugos, gaseosas, aguas y bebidas alcohólicas", "50202300", "2441100000000"},
        {"3", "Lácteos y huevos", "Leche, quesos, yogures y huevos", "50131700", "2290100000100"},
        {"4", "Panadería y repostería", "Pan, galletas y tortas", "50181900", "2341100000000"},
        {"5", "Aseo del hogar", "Detergentes, limpiadores y papel", "47131800", "3532100000000"},
        {"6", "Cuidado personal", "Higiene y belleza", "53131600", "3532300000000"},
        {"7", "Frutas y verduras", "Productos frescos", "50301500", "0131100000000"},
        {"8", "Snacks y dulces", "Pasabocas, chocolates y golosinas", "50161800", "2370100000000"},
        {"9", "Carnes y embutidos", "Carnes frías, pollo y pescado", "50112000", "2111100000000"},
        {"10", "Mascotas", "Alimento y accesorios para mascotas", "10121800", "2330100000000"},
        {"11", "Papelería", "Útiles escolares y de oficina", "44121700", "3260100000000"},
        {"12", "Servicios", "Servicios prestados en el punto de venta", "78102200", "6411900000000"},
        {"13", "Ropa y calzado", "Prendas de vestir y calzado", "53101600", "2823100000000"},
        {"14", "Tecnología", "Computadores y accesorios", "43211500", "4521100000000"},
    }};
    return table;
}

// There is no range check: 0 would wrap around to a huge index. Callers pass a CategoryId.
const Category& category(int id) { return categories()[static_cast<std::size_t>(id - 1)]; }

// The two warehouses that hold stock; a third one exists but is inactive.
const char* const kWarehouseMain = "Bodega principal";
// The names are stored twice, in the warehouse records and inside the stock of each stocked item,
// so both take them from these constants. The ids "1" and "2" that go with them are written out at
// both places.
const char* const kWarehouseNorth = "Bodega norte";

// ---------------------------------------------------------------------------------------------
// Taxes
// ---------------------------------------------------------------------------------------------

struct TaxDefinition {
    // The number that taxClasses() and the fixed items use to point at a tax. It is unique within
    // one country but means something else in the next: "2" is a 5 % rate in Colombia and an
    // exemption in the USA.
    const char* id;
    const char* name;
    double percentage;
    const char* type;
    const char* rate;  // Colombia: "EXCLUDED", "EXEMPT" or ""
    const char* description;
    // False puts the tax into the list as inactive. It stays there as a record, and no class below
    // refers to it.
    bool active;
};

// Which taxes the catalogue uses: the general rate, the reduced rate of basic goods, the rate of
// fresh produce, and, in Mexico, the IEPS that snacks carry on top of IVA.
struct TaxClasses {
    // These are ids of taxDefinitions() for the same country, not rates. An id that is missing
    // there makes the constructor of the catalogue context throw.
    const char* standard;
    const char* reduced;
    const char* produce;
    const char* snacksExtra;  // nullptr when snacks carry only the general rate
};

// The switch has no default label, so a compiler that checks enumerations can report a new country
// that was forgotten; `other` leaves through the break to the list at the end. The percentages are
// numbers here and become text in taxRecord().
std::vector<TaxDefinition> taxDefinitions(const Profile& p) {
    switch (p.country) {
        case Country::colombia:
            // Two rows have the name IVA and 0 %, and just `rate` tells exempt goods from excluded
            // ones. That is why the Colombian records carry `rate`, and why a tax should be looked
            // up by id and not by name and percentage.
            return {{"1", "IVA", 19, "IVA", "", "Impuesto sobre las ventas tarifa general", true},
                    {"2", "IVA", 5, "IVA", "", "Impuesto sobre las ventas tarifa diferencial", true},
                    {"3", "IVA", 0, "IVA", "EXEMPT", "Bienes exentos de IVA", true},
                    {"4", "IVA", 0, "IVA", "EXCLUDED", "Bienes excluidos de IVA", true},
                    {"5", "INC", 8, "INC", "", "Impuesto nacional al consumo de restaurantes y bares", true},
                    {"6", "IVA", 16, "IVA", "", "Tarifa anterior, ya no se usa", false}};
        case Country::mexico:
            // Two kinds of tax can meet on one item here: the fourth row is laid on snacks
            // together with the first, so such an item carries 8 % and 16 % as two separate
            // entries.
            return {{"1", "IVA", 16, "IVA", "", "Impuesto al valor agregado", true},
                    {"2", "IVA Frontera", 8, "IVA", "", "Estímulo fiscal de la región fronteriza", true},
                    {"3", "IVA", 0, "IVA", "", "Tasa cero: alimentos y medicinas", true},
                    {"4", "IEPS", 8, "IEPS", "", "Alimentos no básicos de alta densidad calórica", true},
                    {"5", "IEPS", 26.5, "IEPS", "", "Bebidas alcohólicas hasta 14 °GL", true},
                    {"6", "Exento", 0, "EXENTO", "", "Actos exentos", true}};
        case Country::costaRica:
            return {{"1", "IVA", 13, "IVA", "", "Tarifa general", true},
                    {"2", "IVA", 4, "IVA", "", "Tarifa reducida: servicios de salud privados y boletos aéreos", true},
                    {"3", "IVA", 2, "IVA", "", "Tarifa reducida: medicamentos", true},
                    {"4", "IVA", 1, "IVA", "", "Tarifa reducida: canasta básica", true},
                    {"5", "Exento", 0, "EXENTO", "", "Bienes y servicios exentos", true}};
        case Country::peru:
            return {{"1", "IGV", 18, "IGV", "", "Impuesto general a las ventas", true},
                    {"2", "Exonerado", 0, "EXO", "", "Operaciones exoneradas del IGV", true},
                    {"3", "Inafecto", 0, "INA", "", "Operaciones inafectas", true}};
        case Country::argentina:
            return {{"1", "IVA", 21, "IVA", "", "Alícuota general", true},
                    {"2", "IVA", 10.5, "IVA", "", "Alícuota reducida", true},
                    {"3", "IVA", 27, "IVA", "", "Alícuota incrementada", true},
                    {"4", "IVA", 0, "IVA", "", "Alícuota cero", true},
                    {"5", "Exento", 0, "EXENTO", "", "Operaciones exentas", true}};
        case Country::panama:
            return {{"1", "ITBMS", 7, "ITBMS", "", "Impuesto de transferencia de bienes muebles y servicios", true},
                    {"2", "ITBMS", 10, "ITBMS", "", "Bebidas alcohólicas y hospedaje", true},
                    {"3", "ITBMS", 15, "ITBMS", "", "Productos derivados del tabaco", true},
                    {"4", "Exento", 0, "EXENTO", "", "Alimentos y medicamentos exentos", true}};
        case Country::dominicana:
            return {{"1", "ITBIS", 18, "ITBIS", "", "Tasa general", true},
                    {"2", "ITBIS", 16, "ITBIS", "", "Tasa reducida: lácteos, café, grasas y chocolate", true},
                    {"3", "Exento", 0, "EXENTO", "", "Bienes exentos de ITBIS", true},
                    {"4", "Propina legal", 10, "PROPINA", "", "Propina legal de servicio", true}};
        case Country::spain:
            return {{"1", "IVA", 21, "IVA", "", "Tipo general", true},
                    {"2", "IVA", 10, "IVA", "", "Tipo reducido", true},
                    {"3", "IVA", 4, "IVA", "", "Tipo superreducido", true},
                    {"4", "Exento", 0, "EXENTO", "", "Operaciones exentas", true}};
        case Country::usa:
            return {{"1", "Sales tax", 7, "SALES_TAX", "", "State and county sales tax", true},
                    {"2", "Exempt", 0, "EXENTO", "", "Groceries exempt from sales tax", true}};
        case Country::other:
            break;
    }
    return {{"1", "IVA", 15, "IVA", "", "Tarifa general", true},
            {"2", "IVA", 5, "IVA", "", "Tarifa reducida: materiales de construcción", true},
            {"3", "IVA", 0, "IVA", "", "Tarifa cero: canasta básica", true}};
}

// Where a country has no separate reduced or produce rate in the catalogue, two members hold the
// same id. Peru taxes groceries at the general rate, so the first two are both "1", and produce
// takes "2". In Mexico groceries and produce share "3", the zero rate.
TaxClasses taxClasses(const Profile& p) {
    switch (p.country) {
        case Country::colombia: return {"1", "2", "4", nullptr};
        case Country::mexico: return {"1", "3", "3", "4"};
        case Country::costaRica: return {"1", "4", "4", nullptr};
        case Country::peru: return {"1", "1", "2", nullptr};
        case Country::argentina: return {"1", "2", "2", nullptr};
        case Country::panama: return {"1", "4", "4", nullptr};
        case Country::dominicana: return {"1", "2", "3", nullptr};
        case Country::spain: return {"1", "2", "3", nullptr};
        case Country::usa: return {"1", "2", "2", nullptr};
        case Country::other: break;
    }
    return {"1", "3", "3", nullptr};
}

// `rate` is written for Colombia even when it is empty, so the member is there for each of its
// taxes; in other countries it is absent rather than empty.
json taxRecord(const Profile& p, const TaxDefinition& t) {
    json record = {{"id", t.id},
                   {"name", t.name},
                   {"percentage", percentText(t.percentage)},
                   {"type", t.type},
                   {"description", t.description},
                   {"status", t.active ? "active" : "inactive"}};
    if (is(p, Country::colombia)) record["rate"] = t.rate;
    return record;
}

// ---------------------------------------------------------------------------------------------
// Catalogue context: the records an item refers to, built once per company
// ---------------------------------------------------------------------------------------------

// Builds a JSON object member by member. Generating 100,000 items is dominated by allocations,
// and an initializer list builds a two-element array for every member before it becomes one.
class Object {
public:
    // For a builder with a name: the chain returns a reference, so the members can be spread over
    // several statements, as baseItem() does. emplace() keeps the first value of a key, so a
    // second call with the same key changes nothing.
    Object& operator()(const char* key, json value) & {
        m_object.emplace(key, std::move(value));
        return *this;
    }
    // For a temporary: the chain stays an rvalue, which is what the conversion below asks for.
    // Without this overload `Object()("id", ...)` would turn into an lvalue after the first call
    // and would not convert to json.
    Object&& operator()(const char* key, json value) && {
        m_object.emplace(key, std::move(value));
        return std::move(*this);
    }
    // Restricted to rvalues so that a named builder is not emptied by an innocent assignment; such
    // a builder has to say take().
    operator json() && { return take(); }
    // Moves the members out, so the builder is spent afterwards and should not be used again.
    json take() { return json(std::move(m_object)); }

private:
    // The map type of the JSON library, sorted by key. The order of the calls therefore does not
    // show in the stored text.
    json::object_t m_object;
};

// Holds what item building needs again and again, so that tax records and category references are
// made once and then copied into each item. It keeps a reference to the company, which must
// outlive it. The members are initialised in the order of their declaration: `p` needs `company`
// and `classes` needs `p`, so these three may not change places.
struct CatalogueContext {
    const DemoCompany& company;
    const Profile& p;
    std::map<std::string, json> taxById;
    TaxClasses classes;
    // Per category id (index 0 unused): the category reference and the taxes an item carries.
    std::array<json, 15> categoryRefs;
    // Fifteen entries for the ids 1 to 14, so that an id indexes directly without subtracting one.
    std::array<json, 15> categoryTaxes;

    explicit CatalogueContext(const DemoCompany& c) : company(c), p(profileOf(c)), classes(taxClasses(p)) {
        // The taxes are filled in before the loop over the categories, because taxesOfCategory()
        // looks them up in this map; the other way round each look-up would throw.
        for (const TaxDefinition& t : taxDefinitions(p)) taxById.emplace(t.id, taxRecord(p, t));
        for (const Category& cat : categories()) {
            const int id = std::stoi(cat.id);
            categoryRefs[static_cast<std::size_t>(id)] = Object()("id", cat.id)("name", cat.name)("image", nullptr);
            categoryTaxes[static_cast<std::size_t>(id)] = taxesOfCategory(id);
        }
    }

    // Returns whole tax records and not just ids, which is the form an item stores. A null id is
    // skipped, so a class a country does not have can be passed on as it is; an id that is unknown
    // throws std::out_of_range.
    json taxes(std::initializer_list<const char*> ids) const {
        json list = json::array();
        for (const char* id : ids) {
            if (id) list.push_back(taxById.at(id));
        }
        return list;
    }

    json taxesOfCategory(int categoryId) const {
        // Food takes the reduced rate, fresh produce its own, and what is not listed the general
        // one, which covers drinks, cleaning, services, clothing and the rest.
        switch (categoryId) {
            case kGroceries: case kDairy: case kBakery: case kMeat: return taxes({classes.reduced});
            case kProduce: return taxes({classes.produce});
            // The extra tax comes first: a Mexican snack gets the entries "4" and "1" in this
            // order, as the fixed soft drink does. In countries without it the list has one entry.
            case kSnacks: return classes.snacksExtra ? taxes({classes.snacksExtra, classes.standard}) : taxes({classes.standard});
            default: return taxes({classes.standard});
        }
    }

    json prices(double usd) const {
        // The general price is brought to the price step first and the wholesale price is worked
        // out from that. It is rounded to the decimals alone, so it need not fall on a step: 21.5
        // in Mexico gives 19.35 although the step is 0.5.
        const double general = localPrice(p, usd);
        json list = json::array();
        // The general price has to stay the first entry, because the open documents read their
        // price from position 0.
        list.push_back(Object()("idPriceList", "1")("name", "General")("price", money(p, general))("type", "amount"));
        // Ten percent off matches the -10 of the second price list. The price is stored already
        // reduced, so it must not be reduced again by whoever reads the type "percentage".
        list.push_back(Object()("idPriceList", "2")("name", "Mayoristas")(
            "price", money(p, roundTo(general * 0.9, p.decimals)))("type", "percentage"));
        return list;
    }

    // The id, name and key repeat the first record of customFieldsFor(), which defines the field;
    // this is its value for one item.
    json barcodeField(const std::string& code) const {
        json list = json::array();
        list.push_back(Object()("id", "1")("name", "Código de barras")("key", "barcode")("value", code)("type", "text")(
            "status", "active"));
        return list;
    }

    // Stock in the two stocked warehouses; the total is their sum.
    json stock(double usd, int main, int north, bool negativeSale, const char* unit) const {
        // The opening quantity equals the available one, as nothing has been sold yet.
        // `negativeSale` is captured and goes into both warehouses as well as the item, so the
        // three places agree.
        auto warehouse = [&](const char* id, const char* name, int quantity, bool isDefault) -> json {
            return Object()("id", id)("name", name)("availableQuantity", quantity)("initialQuantity", quantity)(
                "minQuantity", 2)("maxQuantity", 500)("negativeSale", negativeSale)("isDefault", isDefault)("status",
                                                                                                              "active");
        };
        json warehouses = json::array();
        warehouses.push_back(warehouse("1", kWarehouseMain, main, true));
        warehouses.push_back(warehouse("2", kWarehouseNorth, north, false));
        // The unit cost is 62 % of the local price: 26000 gives 16120. It is taken from the price
        // after rounding to steps and then brought to the company's decimals by money().
        return Object()("unit", unit)("availableQuantity", main + north)("initialQuantity", main + north)(
            "unitCost", money(p, localPrice(p, usd) * 0.62))("negativeSale", negativeSale)("warehouses",
                                                                                           std::move(warehouses));
    }

    // `body` is nine digits; fixed items use bodies starting with 0, generated ones with 1.
    std::string barcode(const std::string& body) const { return ean13(p.barcodePrefix + body); }
};

// The fields common to every item record.
json baseItem(const CatalogueContext& ctx, const std::string& id, const std::string& name, json reference,
              const char* type, int categoryId, double usd) {
    // The id doubles as the index into the per-category arrays of the context, where places 1 to
    // 14 are filled.
    const auto category_ = static_cast<std::size_t>(categoryId);
    // Collects what all kinds of item share. Members that depend on the kind, such as the
    // inventory, the custom fields and the description, go in as null or empty and are overwritten
    // later on the finished JSON with `[]`. They cannot be set twice on the builder, which keeps
    // the first value of a key.
    Object item;
    item("id", id)("name", name)("description", nullptr)("reference", std::move(reference))("status", "active")(
        "type", type)("price", ctx.prices(usd))("tax", ctx.categoryTaxes[category_])("inventory", nullptr)(
        "itemCategory", ctx.categoryRefs[category_])("customFields", json::array())("images", json::array())(
        "isFavorite", false);
    // The product key comes from the category and not from the item, so goods of one category
    // share it. Costa Rica adds a tax condition, with the same value for each item.
    if (is(ctx.p, Country::mexico)) item("productKey", category(categoryId).productKeyMexico);
    if (is(ctx.p, Country::costaRica)) {
        item("productKey", category(categoryId).productKeyCostaRica);
        item("taxCondition", Object()("value", "01")("description", "General"));
    }
    return item.take();
}

// The part of an item that a kit or a variant parent keeps of its components.
json componentOf(const json& item) {
    // Copies price and inventory as they are at this moment. An item has to be complete before it
    // is taken into a kit or a parent, since a later change to its stock does not reach the copy.
    // A missing member throws, because at() is used.
    return Object()("id", item.at("id"))("name", item.at("name"))("type", item.at("type"))(
        "reference", item.at("reference"))("price", item.at("price"))("inventory", item.at("inventory"));
}

// ---------------------------------------------------------------------------------------------
// Generated items
// ---------------------------------------------------------------------------------------------

struct ProductBase {
    // The name goes into the item's name together with a qualifier, a brand and a size, and on its
    // own into the name of a kit.
    const char* name;
    int category;
    double usd;  // price of the first size
    // Filled from the left, with nullptr for the sizes a product does not have. The first must be
    // set: the sizes are counted up to the first null, and a count of 0 could not be drawn from.
    std::array<const char*, 3> sizes;
};

// The position of a row is what the generator draws, so adding, removing or moving rows changes a
// large part of the generated catalogue. The length is part of the type: too many rows do not
// compile, but with too few the remaining ones are filled with null names without an error, so the
// number has to follow the rows.
const std::array<ProductBase, 107>& productBases() {
    static const std::array<ProductBase, 107> table = {{
        {"Café molido", kGroceries, 3.5, {"250 g", "500 g", "1 kg"}},
        {"Café en grano", kGroceries, 4.2, {"250 g", "500 g", "1 kg"}},
        {"Arroz blanco", kGroceries, 1.0, {"500 g", "1 kg", "5 kg"}},
        {"Arroz integral", kGroceries, 1.4, {"500 g", "1 kg", "3 kg"}},
        {"Azúcar morena", kGroceries, 0.9, {"500 g", "1 kg", "2,5 kg"}},
        {"Fríjol rojo", kGroceries, 1.6, {"500 g", "1 kg", nullptr}},
        {"Lenteja", kGroceries, 1.2, {"500 g", "1 kg", nullptr}},
        {"Garbanzo", kGroceries, 1.5, {"500 g", "1 kg", nullptr}},
        {"Harina de trigo", kGroceries, 0.8, {"500 g", "1 kg", "2 kg"}},
        {"Aceite de girasol", kGroceries, 2.2, {"500 ml", "1 L", "3 L"}},
        {"Aceite de oliva", kGroceries, 5.5, {"250 ml", "500 ml", "1 L"}},
        {"Atún en aceite", kGroceries, 1.7, {"160 g", "3 × 160 g", nullptr}},
        {"Pasta spaghetti", kGroceries, 0.9, {"250 g", "500 g", "1 kg"}},
        {"Sal marina", kGroceries, 0.5, {"500 g", "1 kg", nullptr}},
        {"Panela", kGroceries, 0.8, {"500 g", "1 kg", nullptr}},
        {"Avena en hojuelas", kGroceries, 1.3, {"400 g", "800 g", "1,2 kg"}},
        {"Chocolate de mesa", kGroceries, 2.4, {"250 g", "500 g", nullptr}},
        {"Salsa de tomate", kGroceries, 1.1, {"200 g", "400 g", "1 kg"}},
        {"Mayonesa", kGroceries, 1.4, {"200 g", "400 g", "1 kg"}},
        {"Té de manzanilla", kGroceries, 1.6, {"20 sobres", "50 sobres", nullptr}},
        {"Miel de abejas", kGroceries, 3.8, {"250 g", "500 g", nullptr}},
        {"Mermelada de fresa", kGroceries, 2.0, {"250 g", "450 g", nullptr}},
        {"Maíz pira", kGroceries, 0.9, {"500 g", "1 kg", nullptr}},
        {"Vinagre de manzana", kGroceries, 1.2, {"500 ml", "1 L", nullptr}},
        {"Jugo de mango", kDrinks, 0.9, {"300 ml", "1 L", "1,5 L"}},
        {"Agua mineral con gas", kDrinks, 0.7, {"600 ml", "1,5 L", nullptr}},
        {"Gaseosa de limón", kDrinks, 0.8, {"400 ml", "1,5 L", "3 L"}},
        {"Té helado de durazno", kDrinks, 1.0, {"500 ml", "1,5 L", nullptr}},
        {"Bebida de avena", kDrinks, 1.6, {"1 L", nullptr, nullptr}},
        {"Cerveza rubia", kDrinks, 1.1, {"330 ml", "6 × 330 ml", nullptr}},
        {"Café frío", kDrinks, 1.5, {"250 ml", nullptr, nullptr}},
        {"Limonada de coco", kDrinks, 1.2, {"300 ml", "1 L", nullptr}},
        {"Bebida energética", kDrinks, 1.4, {"250 ml", "473 ml", nullptr}},
        {"Vino tinto reserva", kDrinks, 9.0, {"750 ml", nullptr, nullptr}},
        {"Agua de panela con limón", kDrinks, 0.8, {"400 ml", "1 L", nullptr}},
        {"Leche entera", kDairy, 1.0, {"900 ml", "1,1 L", "6 × 1,1 L"}},
        {"Leche deslactosada", kDairy, 1.2, {"1 L", "6 × 1 L", nullptr}},
        {"Yogur griego", kDairy, 1.1, {"150 g", "500 g", "1 kg"}},
        {"Queso campesino", kDairy, 2.8, {"250 g", "500 g", nullptr}},
        {"Queso mozzarella", kDairy, 3.2, {"250 g", "500 g", nullptr}},
        {"Mantequilla con sal", kDairy, 2.0, {"125 g", "250 g", nullptr}},
        {"Crema de leche", kDairy, 1.3, {"200 ml", "400 ml", nullptr}},
        {"Huevos AA", kDairy, 1.5, {"6 unidades", "12 unidades", "30 unidades"}},
        {"Kumis", kDairy, 0.9, {"200 g", "1 L", nullptr}},
        {"Pan tajado", kBakery, 1.6, {"450 g", "650 g", nullptr}},
        {"Croissant de mantequilla", kBakery, 0.9, {"1 unidad", "4 unidades", nullptr}},
        {"Tostadas integrales", kBakery, 1.4, {"140 g", "280 g", nullptr}},
        {"Galletas de avena", kBakery, 1.3, {"200 g", "400 g", nullptr}},
        {"Ponqué de naranja", kBakery, 2.2, {"250 g", "500 g", nullptr}},
        {"Pan de bono", kBakery, 1.8, {"5 unidades", "10 unidades", nullptr}},
        {"Torta de zanahoria", kBakery, 2.5, {"porción", "entera", nullptr}},
        {"Detergente líquido", kCleaning, 3.5, {"1 L", "2 L", "5 L"}},
        {"Jabón para loza", kCleaning, 1.5, {"500 g", "1 kg", nullptr}},
        {"Limpiador multiusos", kCleaning, 1.8, {"500 ml", "1 L", "2 L"}},
        {"Suavizante de ropa", kCleaning, 2.6, {"1 L", "3 L", nullptr}},
        {"Papel higiénico", kCleaning, 2.2, {"4 rollos", "12 rollos", "24 rollos"}},
        {"Bolsas de basura", kCleaning, 1.4, {"10 unidades", "30 unidades", nullptr}},
        {"Blanqueador", kCleaning, 1.1, {"1 L", "2 L", nullptr}},
        {"Esponjas de brillo", kCleaning, 0.9, {"2 unidades", "6 unidades", nullptr}},
        {"Toallas de cocina", kCleaning, 1.3, {"1 rollo", "3 rollos", nullptr}},
        {"Champú con sábila", kPersonalCare, 3.9, {"400 ml", "750 ml", nullptr}},
        {"Acondicionador", kPersonalCare, 4.1, {"400 ml", "750 ml", nullptr}},
        {"Crema dental", kPersonalCare, 1.9, {"75 ml", "150 ml", nullptr}},
        {"Jabón de tocador", kPersonalCare, 2.1, {"3 × 110 g", "6 × 110 g", nullptr}},
        {"Desodorante en barra", kPersonalCare, 3.2, {"50 g", nullptr, nullptr}},
        {"Cepillo de dientes", kPersonalCare, 1.5, {"1 unidad", "3 unidades", nullptr}},
        {"Protector solar", kPersonalCare, 7.5, {"60 ml", "120 ml", nullptr}},
        {"Toallas húmedas", kPersonalCare, 2.3, {"50 unidades", "100 unidades", nullptr}},
        {"Piña golden", kProduce, 1.6, {"1 unidad", nullptr, nullptr}},
        {"Limón tahití", kProduce, 0.8, {"500 g", "1 kg", nullptr}},
        {"Aguacate hass", kProduce, 0.9, {"1 unidad", "1 kg", nullptr}},
        {"Tomate chonto", kProduce, 0.9, {"500 g", "1 kg", nullptr}},
        {"Cebolla cabezona", kProduce, 0.7, {"500 g", "1 kg", nullptr}},
        {"Papa criolla", kProduce, 1.2, {"1 kg", "2,5 kg", nullptr}},
        {"Banano", kProduce, 0.7, {"1 kg", nullptr, nullptr}},
        {"Manzana roja", kProduce, 2.3, {"1 kg", nullptr, nullptr}},
        {"Mandarina", kProduce, 1.4, {"1 kg", nullptr, nullptr}},
        {"Zanahoria", kProduce, 0.6, {"500 g", "1 kg", nullptr}},
        {"Fresas", kProduce, 1.9, {"250 g", "500 g", nullptr}},
        {"Plátano maduro", kProduce, 0.9, {"1 kg", nullptr, nullptr}},
        {"Papas fritas con limón", kSnacks, 0.8, {"45 g", "150 g", "300 g"}},
        {"Maní salado", kSnacks, 0.7, {"50 g", "200 g", nullptr}},
        {"Chocolatina con almendras", kSnacks, 1.0, {"40 g", "100 g", nullptr}},
        {"Galletas de chocolate", kSnacks, 1.2, {"120 g", "300 g", nullptr}},
        {"Gomitas ácidas", kSnacks, 0.9, {"80 g", "200 g", nullptr}},
        {"Turrón de maní", kSnacks, 0.8, {"50 g", "150 g", nullptr}},
        {"Palomitas de maíz", kSnacks, 0.9, {"90 g", "3 × 90 g", nullptr}},
        {"Chicharrón crocante", kSnacks, 1.1, {"60 g", "150 g", nullptr}},
        {"Bocadillo de guayaba", kSnacks, 1.4, {"18 unidades", "36 unidades", nullptr}},
        {"Jamón de cerdo", kMeat, 2.9, {"250 g", "500 g", nullptr}},
        {"Salchichón cervecero", kMeat, 2.4, {"225 g", "450 g", nullptr}},
        {"Pechuga de pollo", kMeat, 3.6, {"500 g", "1 kg", nullptr}},
        {"Chorizo ahumado", kMeat, 3.0, {"250 g", "500 g", nullptr}},
        {"Tocineta ahumada", kMeat, 2.7, {"150 g", "250 g", nullptr}},
        {"Carne molida de res", kMeat, 4.2, {"500 g", "1 kg", nullptr}},
        {"Filete de tilapia", kMeat, 4.8, {"500 g", "1 kg", nullptr}},
        {"Alimento para perro adulto", kPets, 4.5, {"1 kg", "4 kg", "8 kg"}},
        {"Alimento para gato", kPets, 3.9, {"500 g", "1,5 kg", "3 kg"}},
        {"Arena para gato", kPets, 5.0, {"4 kg", "10 kg", nullptr}},
        {"Galletas para perro", kPets, 2.1, {"200 g", "500 g", nullptr}},
        {"Cuaderno cuadriculado", kStationery, 1.4, {"50 hojas", "100 hojas", nullptr}},
        {"Bolígrafo negro", kStationery, 0.4, {"1 unidad", "12 unidades", nullptr}},
        {"Resma de papel carta", kStationery, 5.2, {"500 hojas", nullptr, nullptr}},
        {"Marcadores de colores", kStationery, 2.8, {"6 unidades", "12 unidades", nullptr}},
        {"Cinta adhesiva transparente", kStationery, 0.9, {"1 rollo", "3 rollos", nullptr}},
        {"Colores de madera", kStationery, 2.4, {"12 unidades", "24 unidades", nullptr}},
        {"Pegante en barra", kStationery, 0.8, {"21 g", "40 g", nullptr}},
    }};
    return table;
}

// Drawn by position like the product rows, so the order and the number of the entries are part of
// what makes a generated item come out the same again.
const std::array<const char*, 26> kBrands = {
    "La Montaña", "Doña Inés",  "El Cóndor",      "Santa Lucía", "Don Ñato",     "Los Andes",  "La Campiña",
    "Sol de Oriente", "Río Claro", "Peñalba",     "Alborada",    "Mañanitas",    "La Cañada",  "El Trébol",
    "Tío Julián", "Cosecha Dorada", "Mar Azul",   "Nativa",      "Valle Fértil", "Las Acacias", "Guayacán",
    "La Ñapa",    "Brisa Andina", "El Molino",    "Pradera",     "Cumbre Alta"};

// Adjectives that read right after a noun of either gender; empty entries keep some names plain.
const std::array<const char*, 15> kQualifiers = {"",         "",         "",          "",         "tradicional",
                                                 "natural",  "premium",  "artesanal", "familiar", "especial",
                                                 "original", "gourmet",  "selección", "extra",    "de la casa"};

const std::array<double, 3> kSizeFactor = {1.0, 1.8, 3.2};

// A service has neither sizes nor brand: its name is put together from this and a tier, and its
// price is the base price with a random spread.
struct ServiceBase {
    const char* name;
    double usd;
};

const std::array<ServiceBase, 10> kServiceBases = {{{"Empaque para regalo", 1.0},
                                                {"Servicio de domicilio", 1.5},
                                                {"Instalación básica", 12.0},
                                                {"Afilado de cuchillos", 3.0},
                                                {"Impresión a color", 0.3},
                                                {"Fotocopia carta", 0.05},
                                                {"Plastificado de documentos", 0.8},
                                                {"Recarga de gas doméstico", 18.0},
                                                {"Asesoría técnica", 15.0},
                                                {"Mantenimiento preventivo", 25.0}}};

// The first entry is empty, so about a quarter of the services go by their plain name; joinNames()
// leaves no trailing space for them.
const std::array<const char*, 4> kServiceTiers = {"", "express", "programado", "a domicilio"};

const std::array<const char*, 5> kDescriptions = {
    "Consérvese en un lugar fresco y seco.",
    "Producto de origen nacional.",
    "Una vez abierto, consúmase en los siguientes 5 días.",
    "Empaque reciclable.",
    "Elaborado con ingredientes seleccionados."};

constexpr int kGeneratedItemBase = 1001;  // generated item ids start here; fixed items use 1..99
constexpr int kKitEvery = 200;            // every 200th generated item is a kit of the two before it

// Index 0 has the id "1001", index 199 the id "1200". Ids of generated items are thus a plain sum,
// and seedCatalogue() can name the record without looking into it.
std::string generatedItemId(int index) { return std::to_string(kGeneratedItemBase + index); }

// The reference counts from 1 and not from the id base: index 0 is "REF-000001" although its id is
// "1001". The width is a minimum, so from a million items on the number has seven digits.
std::string generatedReference(int index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "REF-%06d", index + 1);
    return buffer;
}

std::string generatedBarcode(const CatalogueContext& ctx, int index) {
    // The body runs from 100000000 to 199999999: eight spread digits behind a leading 1, which
    // keeps it clear of the fixed items' bodies with their leading 0. It stays unique for the
    // first 10^8 indexes. The company's hash is the salt, so two companies number the same index
    // differently.
    const std::uint64_t body = 100000000ULL + spread(static_cast<std::uint64_t>(index), 8, fnv1a(ctx.company.id));
    return ctx.barcode(padded(body, 9));
}

// What a kit needs to know of the items it is made of.
struct ItemFacts {
    // Filled in beside the JSON record because the full name, with brand and size, would make the
    // name of a combo too long.
    std::string shortName;  // the product's name without qualifier, brand or size
    // The kit adds up dollars and converts once. Adding local prices instead would round each part
    // to a price step first.
    double usd = 0;         // base price before conversion
    bool service = false;
};

// Declared ahead because the two functions call each other: an item may turn out to be a kit, and
// a kit builds its parts as items. The recursion stops after one level, as a kit passes over the
// indexes that are kits themselves.
json makeGeneratedItem(const CatalogueContext& ctx, int index, ItemFacts* facts);

// With 200 the kits are at the indexes 199, 399, 599 and so on, the last of each block, so there
// are items before the first one to build it from.
bool isKitIndex(int index) { return index % kKitEvery == kKitEvery - 1; }

// A combo of the two goods generated last before it (services are left out).
json makeGeneratedKit(const CatalogueContext& ctx, int index, Rng& rng) {
    // The kit's own generator decides the quantities and nothing else; the parts come from
    // generators of their own.
    std::string name = "Combo";
    double usd = 0;
    json subitems = json::array();
    // Walks back until two goods are found or the start is reached. As services are passed over,
    // the parts need not be the direct neighbours. If the indexes ran out, the kit would have
    // fewer parts.
    for (int j = index - 1; j >= 0 && subitems.size() < 2; --j) {
        if (isKitIndex(j)) continue;
        ItemFacts facts;
        // The part is generated again from its index instead of being kept or read from Storage.
        // It comes out equal to the stored item, since the same index gives the same generator, so
        // a single kit can be made without any other record at hand.
        json part = makeGeneratedItem(ctx, j, &facts);
        if (facts.service) continue;
        // One or two pieces, drawn after the test for services, so a part that is passed over
        // costs no draw.
        const int quantity = 1 + rng.below(2);
        usd += facts.usd * quantity;
        // The first part follows the word with a space and the second with a plus: "Combo Panela +
        // Lenteja". It has to run before the part is added, as it looks at whether the list is
        // still empty.
        name += (subitems.empty() ? " " : " + ") + facts.shortName;
        subitems.push_back(Object()("item", componentOf(part))("quantity", quantity));
    }
    usd *= 0.9;  // a combo sells a little below its parts
    // Filed under groceries whatever the parts are, and taxed accordingly. Two pieces at 1.0 and
    // one at 0.8 make 2.8 dollars, less ten percent 2.52; in Colombia that is 10080 and rounds to
    // the step of 50 as 10100.
    json item = baseItem(ctx, generatedItemId(index), name, generatedReference(index), "kit", kGroceries, usd);
    item["subitems"] = std::move(subitems);
    item["kitWarehouse"] = Object()("id", "1")("name", kWarehouseMain);
    item["customFields"] = ctx.barcodeField(generatedBarcode(ctx, index));
    return item;
}

json makeGeneratedItem(const CatalogueContext& ctx, int index, ItemFacts* facts) {
    // The sequence of draws in this function is part of the data: a draw added, removed or moved
    // changes what comes after it in the same item, though not in other items. New random members
    // are therefore best drawn at the end.
    Rng rng = rngFor(ctx.company, kItemStream, index);
    // With a kit every 200 items the first one has index 199 and the second condition holds by
    // itself. It matters if the constant is made smaller than 3, when a kit could come up without
    // two items before it. `facts` is not filled for a kit; the one caller that asks for facts
    // skips kits.
    if (isKitIndex(index) && index >= 2) return makeGeneratedKit(ctx, index, rng);

    // About one item in 25 is a service. This is the first draw after seeding, and goods and
    // services take different draws from here on.
    if (rng.percent(4)) {
        const ServiceBase& service = rng.pick(kServiceBases);
        const char* tier = rng.pick(kServiceTiers);
        const double usd = service.usd * rng.between(0.9, 1.3);
        // A service gets no barcode and keeps the empty list of custom fields from baseItem().
        json item = baseItem(ctx, generatedItemId(index), joinNames({service.name, tier}), generatedReference(index),
                             "service", kServices, usd);
        // The inventory holds a unit and no quantities or warehouses, so a service is recognised
        // by what is missing as well as by its type.
        item["inventory"] = Object()("unit", "service");
        if (rng.percent(40)) item["description"] = "Servicio prestado en el punto de venta o a domicilio.";
        if (facts) *facts = {service.name, usd, true};
        return item;
    }

    const ProductBase& base = productBases()[static_cast<std::size_t>(rng.below(static_cast<int>(productBases().size())))];
    // Counts the sizes up to the first null, from 1 to 3 for the rows above, and the draw below
    // picks among those.
    int sizeCount = 0;
    while (sizeCount < 3 && base.sizes[static_cast<std::size_t>(sizeCount)]) ++sizeCount;
    const int size = rng.below(sizeCount);
    const char* qualifier = rng.pick(kQualifiers);
    const char* brand = rng.pick(kBrands);
    const char* sizeText = base.sizes[static_cast<std::size_t>(size)];
    // The random factor stands for the brand. Ground coffee in its second size is 3.5 × 1.8 = 6.3
    // dollars, which the factor spreads from about 5.36 to 7.88 before it is turned into local
    // money.
    const double usd = base.usd * kSizeFactor[static_cast<std::size_t>(size)] * rng.between(0.85, 1.25);

    // Most goods keep stock; the rest are sold without inventory control.
    const bool stocked = rng.percent(75);
    // The type follows the draw above: "product" goes with an inventory, "simple" keeps the null
    // from baseItem(). The two have to be decided together, which is why the draw is held in a
    // variable.
    json item = baseItem(ctx, generatedItemId(index), joinNames({base.name, qualifier, brand, sizeText}),
                         generatedReference(index), stocked ? "product" : "simple", base.category, usd);
    if (stocked) {
        // One stocked item in twenty is out of stock in both warehouses. Otherwise the main one
        // holds 1 to 180 and the northern one 0 to 59, so such an item has something in stock at
        // the main warehouse.
        const bool empty = rng.percent(5);
        const int main = empty ? 0 : rng.below(180) + 1;
        const int north = empty ? 0 : rng.below(60);
        // Goods are sold by weight if they are fresh produce and their size mentions kilograms: "1
        // kg" and "2,5 kg" count, "500 g" and "1 unidad" do not. A kilogram of rice stays a unit,
        // as it comes in a pack.
        const char* unit = base.category == kProduce && std::string_view(sizeText).find("kg") != std::string_view::npos
                               ? "kilogram"
                               : "unit";
        // Three quarters of the stocked goods may be sold below zero, which leaves enough of the
        // others to meet the refusal of a sale without stock.
        item["inventory"] = ctx.stock(usd, main, north, rng.percent(75), unit);
    }
    item["customFields"] = ctx.barcodeField(generatedBarcode(ctx, index));
    item["brand"] = brand;
    // A quarter of the goods get a description that begins with their size; the others keep the
    // null.
    if (rng.percent(25)) {
        item["description"] = std::string("Presentación de ") + sizeText + ". " + rng.pick(kDescriptions);
    }
    if (facts) *facts = {base.name, usd, false};
    return item;
}

// ---------------------------------------------------------------------------------------------
// Clients
// ---------------------------------------------------------------------------------------------

const std::array<const char*, 48> kFirstNames = {
    "José",    "Andrés",  "Sebastián", "Martín",   "Tomás",   "Julián",    "Iván",     "Ramón",
    "Joaquín", "Germán",  "Raúl",      "Óscar",    "Íñigo",   "Nicolás",   "Matías",   "Simón",
    "Héctor",  "Rubén",   "Fabián",    "Adrián",   "Álvaro",  "Gonzalo",   "Esteban",  "Cristóbal",
    "María",   "Lucía",   "Sofía",     "Inés",     "Begoña",  "Mónica",    "Ángela",   "Verónica",
    "Zoé",     "Valentina", "Camila",  "Daniela",  "Natalia", "Paula",     "Irene",    "Rocío",
    "Belén",   "Nuria",   "Salomé",    "Dolores",  "Maribel", "Leticia",   "Noemí",    "Judith"};

// Used for both surnames, which are drawn independently, so the same one can come up twice, as it
// does in life.
const std::array<const char*, 40> kLastNames = {
    "Gómez",     "Rodríguez", "Martínez",  "Peña",     "Muñoz",   "Ibáñez",   "Núñez",    "Sánchez",
    "Pérez",     "López",     "Hernández", "Castañeda", "Ordóñez", "Cárdenas", "Bermúdez", "Jiménez",
    "Ávila",     "Guzmán",    "Beltrán",   "Quiñones", "Montaño", "Saldaña",  "Zúñiga",   "Álvarez",
    "Fernández", "Gutiérrez", "Ríos",      "Vélez",    "Aragón",  "Echeverría", "Díaz",   "Ramírez",
    "Torres",    "Vargas",    "Rojas",     "Morales",  "Ortiz",   "Castro",   "Suárez",   "Acuña"};

const std::array<const char*, 20> kBusinessKinds = {
    "Distribuidora", "Panadería",  "Ferretería", "Droguería",  "Restaurante",    "Papelería", "Comercializadora",
    "Cafetería",     "Miscelánea", "Tienda",     "Frutería",   "Carnicería",     "Peluquería", "Taller",
    "Librería",      "Heladería",  "Lavandería", "Veterinaria", "Constructora",  "Inversiones"};

// Combined with the twenty kinds above to at most 600 different names, so business names repeat in
// a large list. What tells two such clients apart is the id, the identification and the number in
// the e-mail address.
const std::array<const char*, 30> kBusinessNames = {
    "El Roble",     "La Espiga",   "Los Cañaverales", "San Martín",   "Doña Julia",   "El Búho",
    "Andina",       "La Ñapa",     "Santa Fe",        "El Portal",    "Las Palmas",   "La Económica",
    "El Progreso",  "Mi Ranchito", "La Bendición",    "Los Álamos",   "El Dorado",    "La Estación",
    "Nueva Granada", "Sol y Luna", "El Girasol",      "La Colmena",   "Monteverde",   "Brisas del Mar",
    "La Cosecha",   "El Mirador",  "Tres Esquinas",   "Peñas Blancas", "La Alameda",  "Villa Rosa"};

const std::array<const char*, 20> kStreetNames = {
    "Bolívar",  "Sucre",        "San Martín",   "Independencia", "Los Próceres", "Las Flores", "Santander",
    "Colón",    "Libertad",     "Miraflores",   "La Paz",        "Constitución", "Mayor",      "Real",
    "Del Sol",  "Los Robles",   "Núñez de Balboa", "Alcalá",     "Juárez",       "Morelos"};

// The ending .test is reserved and resolves to nothing on the public network, so mail to a
// generated client cannot reach a stranger.
const std::array<const char*, 3> kMailDomains = {"correo.test", "buzon.test", "mail.test"};

struct Identity {
    // The code of the document, from a vocabulary that differs by country: "DNI" occurs in Peru,
    // Argentina and Spain and stands for numbers of different shapes.
    std::string type;
    std::string number;
    std::string dv;  // check digit kept apart (Colombian NIT, Panamanian RUC); empty otherwise
};

// Three letters and a date-like block of a Mexican RFC, unique for each serial below 10^8.
std::string rfcTail(std::uint64_t serial) {
    // Takes the serial apart like a number with mixed places: 45 years, 12 months and 28 days make
    // 15120 dates, and what is left over becomes three characters in base 36. That is room for
    // 15120 × 46656 serials, about 705 million. Serial 100 gives year 60, month 03, day 01 and the
    // key "000"; serial 15120 is back at the first date with the key "001".
    static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::uint64_t yy = 50 + serial % 45;
    const std::uint64_t mm = 1 + serial / 45 % 12;
    // Stops at 28 so that the day exists in each month.
    const std::uint64_t dd = 1 + serial / 540 % 28;
    std::uint64_t h = serial / 15120;
    std::string tail = padded(yy, 2) + padded(mm, 2) + padded(dd, 2);
    std::string key;
    for (int i = 0; i < 3; ++i) {
        // Inserted at the front, since the remainders come out with the lowest place first.
        key.insert(key.begin(), alphabet[h % 36]);
        h /= 36;
    }
    return tail + key;
}

// Takes the first letters after accents are folded and passes over digits; a text that is too
// short is filled with X, so the result has the requested length. `count` has to be above zero,
// because the length is compared after a letter was added.
std::string lettersOf(std::string_view text, std::size_t count) {
    std::string letters;
    for (char c : upperAscii(text)) {
        if (c >= 'A' && c <= 'Z') letters.push_back(c);
        if (letters.size() == count) break;
    }
    while (letters.size() < count) letters.push_back('X');
    return letters;
}

// Builds the number from the index and not from random draws, so two clients of a company do not
// get the same one while the index stays below 10^width: a million for the six digits of Ecuador,
// more elsewhere. Each line has its own salt, which keeps the sequences of different documents
// from running in step. The fixed leading digits give the number its usual length and range.
Identity personIdentity(const Profile& p, int index, std::string_view first, std::string_view last,
                        std::string_view secondLast) {
    const auto i = static_cast<std::uint64_t>(index);
    switch (p.country) {
        case Country::colombia: return {"CC", "10" + padded(spread(i, 8, 17), 8), ""};
        case Country::mexico:
            // Two letters of the first surname, one of the second and one of the first name, then
            // the nine characters of the tail, thirteen in all. Somebody without a second surname
            // gets an X in its place.
            return {"RFC", lettersOf(last, 2) + lettersOf(secondLast.empty() ? "X" : secondLast, 1) + lettersOf(first, 1) +
                               rfcTail(spread(i, 8, 29)),
                    ""};
        case Country::costaRica: return {"CF", "2" + padded(spread(i, 8, 31), 8), ""};
        case Country::peru: return {"DNI", "4" + padded(spread(i, 7, 37), 7), ""};
        case Country::argentina: return {"DNI", "3" + padded(spread(i, 7, 41), 7), ""};
        case Country::panama: {
            // Seven digits are split into two groups: 1234567 becomes "8-123-4567". Division and
            // remainder drop leading zeros, so a group can be shorter. The two digits kept apart
            // are the remainder modulo 97, here 48, and not the result of one of the check digit
            // functions above.
            const std::uint64_t s = spread(i, 7, 43);
            return {"FINAL_CONSUMER", "8-" + std::to_string(s / 10000) + "-" + std::to_string(s % 10000),
                    padded(s % 97, 2)};
        }
        // Ten digits with the Luhn digit behind them, eleven in all.
        case Country::dominicana: return {"CED", luhn("001" + padded(spread(i, 7, 47), 7)), ""};
        case Country::spain: {
            // Moves the number into the range from 70000000 to 79999999, so it has eight digits
            // without padding; the letter is worked out from the number itself.
            const std::uint64_t n = 70000000 + spread(i, 7, 53);
            return {"DNI", std::to_string(n) + dniLetter(n), ""};
        }
        case Country::usa: return {"DL", "D" + padded(spread(i, 8, 59), 8), ""};
        case Country::other: break;
    }
    // Nine digits go into the check digit function, so three fixed ones leave six for the index.
    return {"CED", cedulaEcuador("170" + padded(spread(i, 6, 61), 6)), ""};
}

// The counterpart for companies, with the same way of spreading the index. The fixed digits in
// front matter for the check digit functions, which read a fixed number of digits: the prefix and
// the padded part together must come to ten for Peru, eight for the Dominican Republic, seven for
// Spain and nine for Ecuador.
Identity businessIdentity(const Profile& p, int index, std::string_view name) {
    const auto i = static_cast<std::uint64_t>(index);
    switch (p.country) {
        case Country::colombia: {
            const std::string nit = "90" + padded(spread(i, 7, 67), 7);
            // The check digit is returned apart from the number; clientRecord() stores it as `dv`.
            return {"NIT", nit, nitCheckDigit(nit)};
        }
        // Three letters instead of a person's four, so twelve characters. They come from the start
        // of the full business name, which begins with the kind of business, so many companies
        // share them and the tail does the telling apart.
        case Country::mexico: return {"RFC", lettersOf(name, 3) + rfcTail(spread(i, 8, 71)), ""};
        case Country::costaRica: return {"CJ", "3101" + padded(spread(i, 6, 73), 6), ""};
        case Country::peru: return {"RUC", rucPeru("20" + padded(spread(i, 8, 79), 8)), ""};
        // The prefix can come back as 33 when the check digit for 30 would be 10, so callers
        // should not rely on the first two digits.
        case Country::argentina: return {"CUIT", cuit("30", "7" + padded(spread(i, 7, 83), 7)), ""};
        case Country::panama: {
            // The index fills six digits, and the year and the two extra digits are derived from
            // them. 123456 leaves 6 modulo 15 and gives the year 2016, and it leaves 13 modulo 89
            // and gives "23". The added 10 keeps these digits at two places.
            const std::uint64_t s = spread(i, 6, 89);
            return {"TAXPAYER", "155" + padded(s, 6) + "-2-20" + std::to_string(10 + s % 15), padded(s % 89 + 10, 2)};
        }
        case Country::dominicana: return {"RNC", rnc("13" + padded(spread(i, 6, 97), 6)), ""};
        case Country::spain: return {"NIF", cif('B', "8" + padded(spread(i, 6, 101), 6)), ""};
        case Country::usa: {
            // The first of the eight digits goes before the hyphen, behind an 8, and the other
            // seven after it.
            const std::string s = padded(spread(i, 8, 103), 8);
            return {"EIN", "8" + s.substr(0, 1) + "-" + s.substr(1), ""};
        }
        case Country::other: break;
    }
    return {"RUC", rucEcuador("179" + padded(spread(i, 6, 107), 6)), ""};
}

// Draws from the caller's generator, so each call moves it on, and by how much depends on the
// country. Mexico, Argentina, the Dominican Republic and the USA have one shape for both kinds and
// ignore `mobile`; the others tell a mobile number by its first digits.
std::string phoneFor(const Profile& p, Rng& rng, bool mobile) {
    switch (p.country) {
        case Country::colombia: return mobile ? "3" + std::to_string(rng.below(3)) + rng.digits(8) : "601" + rng.digits(7);
        case Country::mexico: return "55" + rng.digits(8);
        case Country::costaRica: return (mobile ? "8" : "2") + rng.digits(3) + "-" + rng.digits(4);
        case Country::peru: return mobile ? "9" + rng.digits(8) : "01" + rng.digits(7);
        case Country::argentina: return "11 " + std::to_string(4 + rng.below(2)) + rng.digits(3) + "-" + rng.digits(4);
        case Country::panama: return mobile ? "6" + rng.digits(3) + "-" + rng.digits(4) : "2" + rng.digits(2) + "-" + rng.digits(4);
        case Country::dominicana: {
            static const std::array<const char*, 3> areas = {"809", "829", "849"};
            return std::string(rng.pick(areas)) + "-" + rng.digits(3) + "-" + rng.digits(4);
        }
        case Country::spain: return mobile ? "6" + rng.digits(2) + " " + rng.digits(3) + " " + rng.digits(3)
                                           : "91 " + rng.digits(3) + " " + rng.digits(2) + " " + rng.digits(2);
        // 555-0100 to 555-0199 are the numbers set aside for fiction.
        case Country::usa: return "(305) 555-01" + rng.digits(2);
        case Country::other: break;
    }
    return mobile ? "09" + rng.digits(8) : "02" + rng.digits(7);
}

// Writes the street in the manner of the country. The place is used by the Costa Rican form alone,
// where directions start from a landmark of the town.
std::string streetFor(const Profile& p, Rng& rng, const Place& place) {
    // Name and number are drawn before the country is looked at, so these two draws are made even
    // where the form does not use the name, as in Colombia.
    const std::string name = rng.pick(kStreetNames);
    const std::string n = std::to_string(1 + rng.below(180));
    switch (p.country) {
        case Country::colombia: {
            static const std::array<const char*, 5> kinds = {"Calle", "Carrera", "Avenida", "Transversal", "Diagonal"};
            return std::string(rng.pick(kinds)) + " " + n + " # " + std::to_string(1 + rng.below(99)) + "-" +
                   std::to_string(1 + rng.below(99));
        }
        case Country::mexico: return "Calle " + name + " " + n + ", Col. Centro";
        case Country::costaRica: {
            static const std::array<const char*, 4> directions = {"norte", "sur", "este", "oeste"};
            static const std::array<const char*, 3> landmarks = {"de la iglesia", "de la escuela", "del parque"};
            // Distances go in steps of 25 metres, from 25 to 200.
            return std::to_string(25 * (1 + rng.below(8))) + " metros al " + rng.pick(directions) + " " +
                   rng.pick(landmarks) + " de " + place.city;
        }
        case Country::peru: return (rng.percent(50) ? "Av. " : "Jr. ") + name + " " + n;
        case Country::argentina: return (rng.percent(50) ? "Av. " : "Calle ") + name + " " + std::to_string(100 + rng.below(4900));
        case Country::panama: return "Calle " + n + ", casa " + std::to_string(1 + rng.below(99));
        case Country::dominicana: return "Calle " + name + " #" + n;
        case Country::spain: return "Calle " + name + ", " + n;
        case Country::usa: {
            static const std::array<const char*, 4> kinds = {"St", "Ave", "Blvd", "Dr"};
            // Folds accents and joins words, then puts the first letter back in upper case: "San
            // Martín" becomes "Sanmartin". The name must not be empty, as substr(1) would throw.
            return std::to_string(100 + rng.below(9800)) + " " + upperAscii(name).substr(0, 1) +
                   asciiSlug(name).substr(1) + " " + rng.pick(kinds);
        }
        case Country::other: break;
    }
    return "Av. " + name + " N" + std::to_string(10 + rng.below(60)) + "-" + n;
}

// The common form between the two sources of clients, the generated ones and the named ones. Both
// fill a draft and leave the JSON to clientRecord(), so a new member of the record has to be added
// in one place. Either the four name parts are used or the business name, depending on `business`.
struct ClientDraft {
    std::string id;
    bool business;
    std::string firstName, secondName, lastName, secondLastName;  // persons
    std::string businessName;                                       // businesses
    Identity identity;
    std::string email, phone, mobile;
    Place place;
    std::string street;
    bool wholesale;        // uses the wholesale price list
    int termDays;          // payment term in days, -1 for none
    double creditLimitUsd; // < 0: no credit limit
    int seller;            // seller id, 0 for none
    bool statement;
    json extra;            // country fields merged last
};

std::string displayName(const ClientDraft& s) {
    return s.business ? s.businessName : joinNames({s.firstName, s.secondName, s.lastName, s.secondLastName});
}

// The place in the list plus one is the seller's id, both for the seller records and for the name
// a client carries. The fourth is stored as inactive, and clients are given the first three.
const std::array<const char*, 4> kSellerNames = {"Camila Rojas", "Sebastián Ortiz", "Natalia Guerrero",
                                                 "Felipe Carvajal"};

// Countries whose clients may carry a credit limit.
bool usesCreditLimit(const Profile& p) {
    // For the other countries clientRecord() leaves the limit null even when the draft has one, so
    // the drafts can be filled without looking at the country.
    return is(p, Country::colombia) || is(p, Country::panama) || is(p, Country::dominicana) || is(p, Country::costaRica);
}

json termRecord(int days) {
    // A negative number means no term and gives null. The numbers in the table are the ones
    // allowed, and another one throws. Ids and names have to agree with paymentTermsFor(), whose
    // term of 90 days is left out here because it is inactive.
    if (days < 0) return nullptr;
    static const std::map<int, std::pair<const char*, const char*>> terms = {
        {0, {"1", "De contado"}}, {8, {"2", "8 días"}}, {15, {"3", "15 días"}}, {30, {"4", "30 días"}}, {60, {"5", "60 días"}}};
    const auto& [id, name] = terms.at(days);
    return {{"id", id}, {"name", name}, {"days", days}};
}

json clientRecord(const Profile& p, const ClientDraft& s) {
    json identification = {{"type", s.identity.type}, {"number", s.identity.number}};
    // The member is absent, not empty, where the country has no separate check digit.
    if (!s.identity.dv.empty()) identification["dv"] = s.identity.dv;
    json address = {{"address", s.street},
                    {"city", s.place.city},
                    {"department", s.place.department},
                    {"country", p.addressCountry},
                    {"zipCode", s.place.zip},
                    {"description", nullptr}};
    // The number appears twice, as plain text and inside the object with its type, so a change to
    // one has to reach the other. Price list, term and seller are stored as small copies with id
    // and name, not as bare ids.
    json record = {{"id", s.id},
                   {"name", displayName(s)},
                   {"nameObject", nullptr},
                   {"identification", s.identity.number},
                   {"identificationObject", std::move(identification)},
                   {"email", s.email},
                   {"phonePrimary", s.phone},
                   {"phoneSecondary", nullptr},
                   {"mobile", s.mobile},
                   {"fax", nullptr},
                   {"observations", nullptr},
                   {"address", std::move(address)},
                   {"priceList", s.wholesale ? json{{"id", "2"}, {"name", "Mayoristas"}} : json(nullptr)},
                   {"term", termRecord(s.termDays)},
                   {"creditLimit", nullptr},
                   {"seller", s.seller > 0 ? json{{"id", std::to_string(s.seller)},
                                                 {"name", kSellerNames[static_cast<std::size_t>(s.seller - 1)]}}
                                           : json(nullptr)},
                   {"accounting", {{"accountReceivable", "5020"}, {"debtToPay", "5040"}}},
                   {"statementAttached", s.statement ? "yes" : "no"},
                   {"type", json::array({"client"})},
                   {"status", "active"}};
    if (!s.business) {
        // A business keeps the null from above, so a null here together with a name marks a client
        // that is not a person.
        record["nameObject"] = {{"firstName", s.firstName},
                                {"secondName", s.secondName},
                                {"lastName", s.lastName},
                                {"secondLastName", s.secondLastName}};
    }
    // A negative draft value leaves the null from above. The drafts are in US dollars: a limit of
    // 3000 becomes 12,000,000 at the Colombian factor of 4000.
    if (usesCreditLimit(p) && s.creditLimitUsd >= 0) record["creditLimit"] = money(p, localPrice(p, s.creditLimitUsd));
    // Adds what the country's records have on top of the common members. Several of them repeat
    // the department under the name the country uses, as province or state, and keep `department`
    // as well.
    switch (p.country) {
        case Country::colombia:
            record["kindOfPerson"] = s.business ? "LEGAL_ENTITY" : "PERSON_ENTITY";
            record["regime"] = s.business ? "COMMON_REGIME" : "SIMPLIFIED_REGIME";
            record["fiscalResponsabilities"] = json::array();
            break;
        case Country::mexico: {
            // The regime is stored twice, as text and as a list with one entry, so both come from
            // one variable.
            const std::string regime = s.business ? "GENERAL_REGIME_OF_MORAL_PEOPLE_LAW" : "SALARIED_REGIME";
            record["regime"] = regime;
            record["regimeObject"] = json::array({regime});
            record["thirdType"] = "NATIONAL";
            record["address"]["state"] = s.place.department;
            record["address"]["municipality"] = s.place.city;
            record["address"]["colony"] = "Centro";
            break;
        }
        case Country::argentina:
            record["ivaCondition"] = s.business ? "IVA_RESPONSABLE" : "FINAL_CONSUMER";
            record["address"]["province"] = s.place.department;
            break;
        case Country::panama:
            record["thirdType"] = s.identity.type;
            record["identificationObject"]["kindOfPerson"] = s.business ? "LEGAL_ENTITY" : "PERSON_ENTITY";
            record["kindOfPerson"] = s.business ? "LEGAL_ENTITY" : "PERSON_ENTITY";
            record["address"]["province"] = s.place.department;
            record["address"]["district"] = s.place.city;
            break;
        case Country::costaRica:
        case Country::dominicana:
        case Country::spain:
            record["address"]["province"] = s.place.department;
            break;
        case Country::peru:
        case Country::usa:
        case Country::other:
            break;
    }
    // Runs last so that a named client can override what the country's branch has just set. A
    // merge patch goes into nested objects member by member, so changing the country leaves the
    // rest of the address, whereas lists are replaced whole. A null in the patch removes the
    // member instead of storing a null; the foreigner of Panama loses `kindOfPerson` from the
    // identification object that way.
    if (s.extra.is_object()) record.merge_patch(s.extra);
    return record;
}

constexpr int kGeneratedClientBase = 1001;  // generated client ids start here; fixed clients use 1..99

json makeGeneratedClient(const DemoCompany& company, const Profile& p, int index) {
    // As for items, the order of the draws from here to the end is part of the data, and the
    // branches for businesses and persons draw different things.
    Rng rng = rngFor(company, kClientStream, index);
    ClientDraft s;
    s.id = std::to_string(kGeneratedClientBase + index);
    // One client in five is a business. The flag decides which names are filled in, which identity
    // is built and how likely credit, term and wholesale prices are.
    s.business = rng.percent(20);
    // Half of the clients live in the company's own city.
    s.place = rng.percent(50) ? p.places[0] : rng.pick(p.places);
    // Goes into the e-mail address and makes it differ between clients who share a name.
    const std::string serial = std::to_string(index + 1);
    if (s.business) {
        const std::string kind = rng.pick(kBusinessKinds);
        const std::string name = rng.pick(kBusinessNames);
        // The legal form is added to six names in ten, so that both styles occur in the list.
        s.businessName = kind + " " + name + (rng.percent(60) ? std::string(" ") + p.companySuffix : std::string());
        // The identity comes from the index and takes no draws, so it stays unique whatever names
        // were drawn. In Mexico the name has to be settled first, since its letters are part of
        // the number.
        s.identity = businessIdentity(p, index, s.businessName);
        s.email = "contacto" + serial + "@" + asciiSlug(kind + name) + ".test";
        s.wholesale = rng.percent(50);
        s.termDays = rng.percent(60) ? 30 : -1;
        // The inner draw is made just when the outer one succeeds. Seven businesses in ten get a
        // limit, half of them 2000 and half 5000 dollars; -1 stands for none.
        s.creditLimitUsd = rng.percent(70) ? (rng.percent(50) ? 2000 : 5000) : -1;
    } else {
        // The list holds 24 men's names and then 24 women's; a second name matches the first.
        const int first = rng.below(static_cast<int>(kFirstNames.size()));
        const int half = static_cast<int>(kFirstNames.size()) / 2;
        s.firstName = kFirstNames[static_cast<std::size_t>(first)];
        // The integer division finds the half the first name is in: name 30 of 48 gives 30 / 24 ×
        // 24 = 24, so the second is drawn from 24 to 47, and name 5 gives 0 to 23. Adding names
        // means adding the same number to both halves.
        s.secondName = rng.percent(35) ? kFirstNames[static_cast<std::size_t>(first / half * half + rng.below(half))] : "";
        // The draw can hit the first name again, and then the person has just one.
        if (s.secondName == s.firstName) s.secondName.clear();
        s.lastName = rng.pick(kLastNames);
        // One surname for the USA and for about four in five Argentines. The evaluation stops
        // early, so the draw for the 80 % is made for Argentina and for no other country.
        const bool twoSurnames = !is(p, Country::usa) && !(is(p, Country::argentina) && rng.percent(80));
        s.secondLastName = twoSurnames ? rng.pick(kLastNames) : "";
        s.identity = personIdentity(p, index, s.firstName, s.lastName, s.secondLastName);
        s.email = asciiSlug(s.firstName) + "." + asciiSlug(s.lastName) + serial + "@" + rng.pick(kMailDomains);
        s.wholesale = rng.percent(5);
        s.termDays = rng.percent(10) ? 15 : -1;
        s.creditLimitUsd = rng.percent(15) ? (rng.percent(50) ? 300 : 500) : -1;
    }
    s.phone = phoneFor(p, rng, false);
    s.mobile = phoneFor(p, rng, true);
    s.street = streetFor(p, rng, s.place);
    // A seller is attached to fifteen clients in a hundred, one of the three active ones; 0 means
    // none.
    s.seller = rng.percent(15) ? 1 + rng.below(3) : 0;
    s.statement = rng.percent(20);
    return clientRecord(p, s);
}

// The country's walk-in client, with the name and identification the point of sale looks for.
json walkInClient(const Profile& p) {
    // Built by hand rather than from a draft, as almost nothing of it follows the general pattern.
    // The defaults have no identification; the branches below fill it where the country has a
    // conventional one, and for Panama, the Dominican Republic, the USA and the international
    // version it stays null.
    json record = {{"id", "1"},
                   {"name", "Consumidor final"},
                   {"nameObject", nullptr},
                   {"identification", nullptr},
                   {"identificationObject", nullptr},
                   {"email", nullptr},
                   {"phonePrimary", nullptr},
                   {"mobile", nullptr},
                   {"address", {{"address", p.street}, {"city", p.places[0].city}, {"department", p.places[0].department},
                                {"country", p.addressCountry}}},
                   {"priceList", nullptr},
                   {"term", nullptr},
                   {"creditLimit", nullptr},
                   {"seller", nullptr},
                   {"accounting", {{"accountReceivable", "5020"}, {"debtToPay", "5040"}}},
                   {"statementAttached", "no"},
                   {"ignoreRepeated", true},
                   {"type", json::array({"client"})},
                   {"status", "active"}};
    // Sets the plain number and the object with its type together, so that the two cannot drift
    // apart.
    auto identify = [&](const char* type, const char* number) {
        record["identification"] = number;
        record["identificationObject"] = {{"type", type}, {"number", number}};
    };
    switch (p.country) {
        case Country::colombia:
            record["nameObject"] = {{"firstName", "Consumidor"}, {"secondName", ""}, {"lastName", "final"}, {"secondLastName", ""}};
            identify("CC", "222222222222");
            record["kindOfPerson"] = "PERSON_ENTITY";
            record["regime"] = "SIMPLIFIED_REGIME";
            // Colombia is the one country that switches this off; for the others the default of
            // true stands.
            record["ignoreRepeated"] = false;
            record["address"] = nullptr;
            break;
        case Country::mexico:
            record["name"] = "Público en General";
            identify("RFC", "XAXX010101000");
            record["regime"] = "SIMPLIFIED_REGIME";
            record["regimeObject"] = json::array({"SIMPLIFIED_REGIME"});
            record["thirdType"] = "NATIONAL";
            // Replaces the address as a whole, so street, city and department of the default are
            // gone and not merely overridden.
            record["address"] = {{"country", "MEX"}, {"zipCode", "12345"}};
            break;
        case Country::costaRica:
            record["name"] = "Cliente de contado";
            identify("CF", "100000000");
            record["email"] = std::string("contado@") + asciiSlug(p.tradeName) + ".test";
            break;
        case Country::peru:
            record["name"] = "Cliente general";
            identify("DNI", "00000000");
            record["address"] = nullptr;
            break;
        case Country::argentina:
            identify("DNI", "1");
            record["ivaCondition"] = "FINAL_CONSUMER";
            break;
        case Country::panama:
            record["thirdType"] = "FINAL_CONSUMER";
            record["kindOfPerson"] = nullptr;
            break;
        case Country::dominicana:
            break;
        case Country::spain:
            record["name"] = "Público en general";
            record["identification"] = "X0101010Y";
            record["identificationObject"] = {{"number", "X0101010Y"}, {"type", "NIF"}};
            record["address"] = {{"city", "Madrid"}, {"province", "Madrid"}, {"address", "Calle A 123"}};
            break;
        case Country::usa:
        case Country::other:
            record["name"] = "POS";
            break;
    }
    return record;
}

// A few named clients per company: a business with credit, a person, a foreigner (and, where the
// country distinguishes them, a second kind of taxpayer).
std::vector<json> namedClients(const DemoCompany& company, const Profile& p) {
    // The index -1 gives these clients a sequence of their own, apart from the generated ones. It
    // is used for phones and streets; names, numbers and credit are written out below.
    Rng rng = rngFor(company, kClientStream, -1);
    std::vector<ClientDraft> drafts;
    // Businesses are given wholesale prices, 30 days to pay, a limit of 3000 dollars and the first
    // seller, so there is a client in each company for whom all these features can be seen.
    auto business = [&](const char* name, Identity identity, json extra = json()) {
        ClientDraft s{};
        s.business = true;
        s.businessName = name;
        s.identity = std::move(identity);
        // Cuts the name to 20 characters after folding, which in the Colombian case drops the
        // legal form: "distribuidoraelroblesas" loses its last three letters.
        s.email = "compras@" + asciiSlug(name).substr(0, 20) + ".test";
        s.wholesale = true;
        s.termDays = 30;
        s.creditLimitUsd = 3000;
        s.seller = 1;
        s.statement = true;
        s.extra = std::move(extra);
        drafts.push_back(std::move(s));
    };
    // Persons keep the defaults of an empty draft for the rest: general prices, no seller and no
    // statement. That is why the draft is initialised with braces, which sets the flags and
    // numbers to zero.
    auto person = [&](const char* first, const char* second, const char* last, const char* secondLast, Identity identity,
                      double creditLimitUsd, json extra = json()) {
        ClientDraft s{};
        s.business = false;
        s.firstName = first;
        s.secondName = second;
        s.lastName = last;
        s.secondLastName = secondLast;
        s.identity = std::move(identity);
        s.email = asciiSlug(first) + "." + asciiSlug(last) + "@correo.test";
        s.termDays = -1;
        s.creditLimitUsd = creditLimitUsd;
        s.extra = std::move(extra);
        drafts.push_back(std::move(s));
    };
    switch (p.country) {
        case Country::colombia:
            business("Distribuidora El Roble S.A.S.", {"NIT", "860512345", nitCheckDigit("860512345")});
            person("María", "Fernanda", "Gómez", "Peña", {"CC", "52345678", ""}, -1);
            person("Lucía", "", "Fernández", "Ortiz", {"CE", "487213", ""}, 0);
            break;
        case Country::mexico:
            business("Comercializadora del Bajío S.A. de C.V.", {"RFC", "CBA150812QR5", ""});
            person("José", "Luis", "Hernández", "Ruiz", {"RFC", "HERJ850317AB2", ""}, -1);
            // A foreigner is an ordinary person with a generic number, plus a patch that changes
            // the type of client, the tax regime and the country of the address. Street and
            // department remain from the draft.
            person("Emma", "", "Schneider", "", {"RFC", "XEXX010101000", ""}, -1,
                   {{"thirdType", "FOREIGN"},
                    {"fiscalId", "DE298374651"},
                    {"regime", "SIMPLIFIED_REGIME"},
                    {"regimeObject", json::array({"SIMPLIFIED_REGIME"})},
                    {"address", {{"country", "DEU"}, {"city", "Berlín"}, {"zipCode", "10115"}}}});
            break;
        case Country::costaRica:
            business("Inversiones Arenal del Norte S.A.", {"CJ", "3101554433", ""});
            person("Adriana", "", "Mora", "Jiménez", {"CF", "109870654", ""}, -1);
            person("Michael", "", "O'Brien", "", {"PE", "PA9876543", ""}, 0);
            break;
        case Country::peru:
            business("Inversiones Miraflores E.I.R.L.", {"RUC", rucPeru("2055123456"), ""});
            person("Carmen", "Rosa", "Quispe", "Mamani", {"DNI", "72345678", ""}, -1);
            person("Martín", "", "Giménez", "", {"CE", "001234567", ""}, -1);
            break;
        case Country::argentina:
            business("Distribuidora Río de la Plata S.A.", {"CUIT", cuit("30", "50012345"), ""});
            person("Juan", "Ignacio", "Pereyra", "", {"DNI", "25678901", ""}, -1);
            person("Valeria", "", "Sánchez", "", {"CUIT", cuit("27", "28765432"), ""}, -1,
                   {{"ivaCondition", "UNIQUE_TRIBUTE_RESPONSABLE"}});
            person("Thiago", "", "Silva", "Costa", {"PASSPORT", "FN1234567", ""}, -1,
                   {{"ivaCondition", "CLIENT_FROM_EXTERIOR"}});
            break;
        case Country::panama:
            business("Importadora Bahía Azul S.A.", {"TAXPAYER", "255708123-2-2016", "11"});
            person("Ana", "Isabel", "Quintero", "Herrera", {"FINAL_CONSUMER", "4-712-1450", "05"}, -1);
            // Goes through the business helper and so gets credit and wholesale prices too; the
            // patch adds the member that marks it as a public body.
            business("Junta Comunal de San Francisco", {"TAXPAYER", "8-NT-1-12345", "74"}, {{"thirdsType", "GOVERNMENT"}});
            person("Sophie", "", "Laurent", "", {"FOREIGN", "19FR45218", ""}, 0,
                   {{"identificationObject", {{"passport", "19FR45218"}, {"kindOfPerson", nullptr}}},
                    {"address", {{"country", "FRA"}}}});
            break;
        case Country::dominicana:
            business("Ferretería Hermanos Batista S.R.L.", {"RNC", rnc("10123456"), ""});
            person("Ramón", "Antonio", "Reyes", "Almánzar", {"CED", luhn("4021234567"), ""}, -1);
            person("Sophie", "", "Laurent", "", {"IE", "FR1234567", ""}, 0);
            break;
        case Country::spain: {
            business("Distribuciones Guadarrama S.L.", {"NIF", cif('B', "2812345"), ""});
            person("Lucía", "", "Martín", "Ortega", {"DNI", std::string("50123456") + dniLetter(50123456), ""}, -1);
            // A NIE's letter counts as a leading digit: X 0, Y 1, Z 2.
            person("Giulia", "", "Romano", "", {"NIE", std::string("Y1234567") + dniLetter(11234567), ""}, -1);
            break;
        }
        case Country::usa:
            business("Coral Gables Catering Inc.", {"EIN", "65-4839201", ""});
            person("Daniel", "", "Ortiz", "", {"DL", "O12345678", ""}, -1);
            break;
        case Country::other:
            business("Importadora Cotopaxi S.A.", {"RUC", rucEcuador("099234567"), ""});
            person("Santiago", "", "Paredes", "Mena", {"CED", cedulaEcuador("091234567"), ""}, -1);
            person("Camila", "", "Ríos", "", {"PP", "AR5566778", ""}, -1);
            break;
    }
    std::vector<json> records;
    // Starts at 2 because 1 is the walk-in client. The first draft in each branch is a business,
    // so client 2 is the one with credit, and the open documents rely on that id.
    int id = 2;
    for (ClientDraft& s : drafts) {
        s.id = std::to_string(id++);
        // The id was already moved on in the line above: for client 2 it is 3 here, so the first
        // client lives in the first place, the next two in the second and third, and a fourth
        // starts over.
        s.place = p.places[static_cast<std::size_t>(id % 3)];
        s.phone = phoneFor(p, rng, false);
        s.mobile = phoneFor(p, rng, true);
        s.street = streetFor(p, rng, s.place);
        records.push_back(clientRecord(p, s));
    }
    return records;
}

// ---------------------------------------------------------------------------------------------
// Fixed items: one of each kind the point of sale treats specially
// ---------------------------------------------------------------------------------------------

std::vector<json> fixedItems(const CatalogueContext& ctx) {
    // Besides being stored, the result is read again when the open documents are built, so their
    // lines can name these items by id. The ids are fixed, while the place in the list matters
    // within this function alone, where the kit picks its parts by position.
    const Profile& p = ctx.p;
    const bool colombia = is(p, Country::colombia);
    std::vector<json> items;
    // The body is the id itself with zeros in front, so these barcodes can be worked out by hand:
    // item 2 has the body 000000002.
    auto fixedBarcode = [&](int id) { return ctx.barcode(padded(static_cast<std::uint64_t>(id), 9)); };
    // A base item with a barcode. Services, the variant parent and the restaurant dish are made
    // with baseItem() directly and have none.
    auto product = [&](int id, const char* name, json reference, const char* type, int categoryId, double usd) {
        json item = baseItem(ctx, std::to_string(id), name, std::move(reference), type, categoryId, usd);
        item["customFields"] = ctx.barcodeField(fixedBarcode(id));
        return item;
    };

    // 1: sold without inventory control; its reference is longer than 20 characters.
    json bag = product(1, "Bolsa reutilizable de tela", "BOLSA-REUTILIZABLE-ECO-2024", "simple", kCleaning, 1.2);
    bag["description"] = "Bolsa de tela para llevar el mercado.";
    items.push_back(std::move(bag));

    // 2: stocked, negative sales off.
    json coffee = product(2, "Café de origen tostión media 500 g", "CAF-ORI-500", "product", kGroceries, 6.5);
    // 18 and 6 pieces make 24 in total. The first argument repeats the price because the unit cost
    // is derived from it; the two have to be changed together.
    coffee["inventory"] = ctx.stock(6.5, 18, 6, false, "unit");
    coffee["isFavorite"] = true;
    coffee["brand"] = "La Montaña";
    items.push_back(std::move(coffee));

    // 3: out of stock, negative sales off: cannot be sold.
    json oil = product(3, "Aceite de oliva extra virgen 1 L", "ACE-OLI-1L", "product", kGroceries, 8.9);
    oil["inventory"] = ctx.stock(8.9, 0, 0, false, "unit");
    items.push_back(std::move(oil));

    // 4: little stock, negative sales on.
    json bread = product(4, "Pan tajado integral 600 g", "PAN-INT-600", "product", kBakery, 1.9);
    // Three pieces in one warehouse and none in the other, so a sale of four goes below zero and
    // is allowed by the flag.
    bread["inventory"] = ctx.stock(1.9, 3, 0, true, "unit");
    bread["isFavorite"] = true;
    items.push_back(std::move(bread));

    // 5: a service.
    json delivery = baseItem(ctx, "5", "Servicio de domicilio", "SERV-DOM", "service", kServices, 1.5);
    delivery["inventory"] = {{"unit", "service"}};
    delivery["description"] = "Entrega a domicilio dentro del perímetro urbano.";
    items.push_back(std::move(delivery));

    // 7: reference given as an object, as some records carry it.
    json juice = product(7, "Jugo de naranja natural 300 ml", {{"reference", "JUG-NAR-300"}}, "product", kDrinks, 1.1);
    juice["inventory"] = ctx.stock(1.1, 40, 15, true, "unit");
    juice["isFavorite"] = true;

    // 6: a kit made of items 2, 4 and 7.
    json kit = product(6, "Combo desayuno", "KIT-DESAYUNO", "kit", kBakery, 9.5);
    // The positions 1 and 3 are the items 2 and 4. An item put in before them would silently
    // change what the combo consists of.
    kit["subitems"] = json::array({{{"item", componentOf(items[1])}, {"quantity", 1}},
                                   {{"item", componentOf(items[3])}, {"quantity", 1}},
                                   {{"item", componentOf(juice)}, {"quantity", 2}}});
    kit["kitWarehouse"] = {{"id", "1"}, {"name", kWarehouseMain}};
    kit["isFavorite"] = true;
    kit["description"] = "Café, pan tajado y dos jugos de naranja.";
    items.push_back(std::move(kit));
    items.push_back(std::move(juice));

    // 8: a variant parent with its variants 9 to 11 (size and colour).
    struct Variant {
        // One row for each variant that exists. The options are given twice, as the id and as the
        // text, because the stored attributes carry both.
        int id;
        const char* size;
        const char* sizeOption;
        const char* colour;
        const char* colourOption;
        const char* reference;
        int main, north;
    };
    // Three of the four combinations of two sizes and two colours; L in navy is missing on purpose
    // of the data, so a choice of options need not lead to a variant. The third row has no stock
    // in either warehouse.
    const std::array<Variant, 3> variants = {{{9, "M", "2", "Negro", "5", "CAM-BAS-M-NEG", 6, 2},
                                              {10, "L", "3", "Negro", "5", "CAM-BAS-L-NEG", 4, 0},
                                              {11, "M", "2", "Azul marino", "7", "CAM-BAS-M-AZU", 0, 0}}};
    // Used at two levels: the parent lists the options there are, a variant has exactly one in
    // each attribute. The ids of attributes and options are the ones of variantAttributesFor().
    auto attributes = [](json sizes, json colours) {
        return json::array({{{"id", "1"}, {"name", "Talla"}, {"options", std::move(sizes)}},
                            {{"id", "2"}, {"name", "Color"}, {"options", std::move(colours)}}});
    };
    auto option = [](const char* id, const char* value) { return json{{"id", id}, {"value", value}}; };
    json shirt = baseItem(ctx, "8", "Camiseta básica de algodón", "CAM-BAS", "variantParent", kClothing, 7.5);
    shirt["variantAttributes"] =
        attributes(json::array({option("2", "M"), option("3", "L")}), json::array({option("5", "Negro"), option("7", "Azul marino")}));
    shirt["itemVariants"] = json::array();
    std::vector<json> children;
    for (const Variant& v : variants) {
        // The temporary string lives until the end of this statement, and by then the name has
        // been copied into the JSON, so handing out c_str() is fine here.
        json child = product(v.id, (std::string("Camiseta básica de algodón ") + v.size + " " + v.colour).c_str(),
                             v.reference, "variant", kClothing, 7.5);
        child["idItemParent"] = "8";
        child["variantAttributes"] =
            attributes(json::array({option(v.sizeOption, v.size)}), json::array({option(v.colourOption, v.colour)}));
        child["inventory"] = ctx.stock(7.5, v.main, v.north, false, "unit");
        // The copy is taken after the stock was set and before the variant is moved away.
        shirt["itemVariants"].push_back(componentOf(child));
        children.push_back(std::move(child));
    }
    // The addresses stay valid because the vector does not grow any more. The flags are added
    // after the parent took its copies of the variants, and those copies do not contain these
    // members anyway.
    for (json* clothing : {&shirt, &children[0], &children[1], &children[2]}) {
        if (colombia) {
            (*clothing)["hasNoIvaDays"] = true;
            (*clothing)["noIvaDaysCategory"] = "Vestuario y complementos de vestuario";
        }
    }
    items.push_back(std::move(shirt));
    for (json& child : children) items.push_back(std::move(child));

    if (colombia) {
        // 12 and 13: eligible for the VAT-free day, with and without a category.
        json laptop = product(12, "Portátil 14 pulgadas 8 GB RAM", "TEC-POR-14", "product", kTechnology, 420);
        // 420 dollars are 1,680,000 pesos, which makes this the dearest of the fixed items by far.
        laptop["inventory"] = ctx.stock(420, 5, 1, false, "unit");
        laptop["hasNoIvaDays"] = true;
        laptop["noIvaDaysCategory"] = "Computadores personales";
        items.push_back(std::move(laptop));
        json shoes = product(13, "Tenis deportivos para correr", "CAL-TEN-RUN", "product", kClothing, 45);
        shoes["inventory"] = ctx.stock(45, 10, 4, true, "unit");
        shoes["hasNoIvaDays"] = true;
        items.push_back(std::move(shoes));
        // 14: a restaurant dish that carries the consumption tax instead of IVA.
        json lunch = baseItem(ctx, "14", "Almuerzo ejecutivo", "RES-ALM-EJE", "simple", kServices, 4.0);
        // Replaces the taxes of the category, which for services would be the general rate. The id
        // is valid in Colombia alone and would throw elsewhere or name another tax, so the line
        // has to stay within this branch.
        lunch["tax"] = ctx.taxes({"5"});
        lunch["description"] = "Sopa del día, seco, jugo natural y postre.";
        items.push_back(std::move(lunch));
    } else if (is(p, Country::mexico)) {
        // 14: a soft drink with IEPS on top of IVA.
        json soda = product(14, "Refresco de cola 600 ml", "BEB-COLA-600", "product", kDrinks, 1.0);
        // Replaces the single general tax of drinks by two, in the order the snacks use.
        soda["tax"] = ctx.taxes({"4", "1"});
        soda["inventory"] = ctx.stock(1.0, 48, 24, true, "unit");
        items.push_back(std::move(soda));
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// Numerations
// ---------------------------------------------------------------------------------------------

// Which numeration each station field points at (nullptr: the country has none of that kind).
struct NumerationRoles {
    // The members hold ids of the records that numerationsFor() returns and are filled by position
    // in each branch, so their order here must not change without changing the ten lists. Company
    // and stations are the readers.
    const char* sale;
    const char* altSale;  // sale numeration of the second station
    const char* electronicSale;
    const char* invoice;
    const char* cashReceipt;
    const char* refund;
};

const char* const kValidUntil = "2028-12-31";
const char* const kExpiredOn = "2025-06-30";

// `max` is text and empty where no limit is given, and a null `endDate` stands for a numeration
// without an end. A numeration whose next number is above the maximum is used up, as with 501 and
// 500; several of the records below are made like that.
json numeration(const char* id, const char* name, const char* documentType, const char* prefix, int next,
                const char* max, const char* endDate, bool electronic, bool isDefault) {
    return {{"id", id},
            {"name", name},
            {"prefix", prefix},
            {"nextInvoiceNumber", next},
            {"maxInvoiceNumber", max},
            {"endDate", endDate ? json(endDate) : json(nullptr)},
            {"documentType", documentType},
            {"subDocumentType", nullptr},
            {"isElectronic", electronic},
            {"status", "active"},
            {"autoincrement", true},
            {"isDefault", isDefault},
            {"linkedDevices", nullptr},
            {"stamp", nullptr},
            {"invoiceText", ""},
            {"text", ""},
            {"branchOffice", nullptr},
            {"branchOfficeCode", nullptr}};
}

// Returns the records and fills `roles` on the way, so it has to run before the company and the
// stations are built. The ids are consecutive from 1 in each country; the records added after the
// switch count on that when they take the size of the list plus one as their id.
std::vector<json> numerationsFor(const Profile& p, NumerationRoles& roles) {
    std::vector<json> list;
    // The reference points into the vector and is good until the next call, which may move the
    // records. Each branch finishes with a record before it adds another.
    auto add = [&](json record) -> json& {
        list.push_back(std::move(record));
        return list.back();
    };
    switch (p.country) {
        case Country::colombia: {
            add(numeration("1", "Documento POS", "saleTicket", "POS", 1, "100000", kValidUntil, false, true))["invoiceText"] =
                "Resolución DIAN 18764000001234 del 2024-01-15, prefijo POS del 1 al 100000";
            // The named reference is used in the two lines that follow and not after the next
            // add(). The empty list of devices is given to this record; the others keep null.
            json& epos = add(numeration("2", "Documento POS electrónico", "saleTicket", "EPOS", 1, "50000", kValidUntil, true, false));
            epos["linkedDevices"] = json::array();
            epos["invoiceText"] = "Resolución DIAN 18764000005678 del 2024-06-01, prefijo EPOS del 1 al 50000";
            add(numeration("3", "Factura electrónica de venta", "invoice", "FEV", 1, "10000", kValidUntil, true, true))["invoiceText"] =
                "Resolución DIAN 18764000009012 del 2024-06-01, prefijo FEV del 1 al 10000";
            add(numeration("4", "Factura de venta", "invoice", "FV", 1, "", nullptr, false, false));
            add(numeration("5", "Recibo de caja", "transactionIn", "RC", 1, "", nullptr, false, true));
            add(numeration("6", "Nota crédito", "creditNote", "NC", 1, "", nullptr, true, true));
            add(numeration("7", "Nota de ajuste POS", "adjustmentNote", "NAP", 1, "", nullptr, true, true));
            // The end date has passed although numbers are left, from 3201 up to 5000. The record
            // after it is the other case: its date is still open, but the next number lies beyond
            // the maximum.
            add(numeration("8", "Documento POS 2024", "saleTicket", "P24", 3201, "5000", kExpiredOn, false, false));
            add(numeration("9", "Talonario de contingencia", "invoice", "TC", 501, "500", kValidUntil, false, false));
            add(numeration("10", "Ajustes de inventario", "inventoryAdjustment", "AJ", 1, "", nullptr, false, true));
            add(numeration("11", "Nota crédito POS", "creditNoteSaleTicket", "NCP", 1, "", nullptr, true, true));
            add(numeration("12", "Nota de ajuste de ingresos", "incomeAdjustmentNote", "NAI", 1, "", nullptr, true, true));
            // Refunds of non-electronic documents take a non-electronic credit note numbering.
            add(numeration("13", "Nota crédito manual", "creditNote", "NCM", 1, "", nullptr, false, true));
            // The second station and the electronic sale both point at the electronic POS
            // numeration, while the main station sells with the plain one.
            roles = {"1", "2", "2", "3", "5", "6"};
            break;
        }
        case Country::mexico:
            add(numeration("1", "Ticket de venta", "saleTicket", "T", 1, "", nullptr, false, true));
            add(numeration("2", "Factura CFDI 4.0", "invoice", "A", 1, "", nullptr, true, true));
            add(numeration("3", "Nota de crédito", "creditNote", "NC", 1, "", nullptr, true, true));
            add(numeration("4", "Tickets sucursal 2024", "saleTicket", "TS", 120, "", kExpiredOn, false, false));
            add(numeration("5", "Ticket mostrador", "saleTicket", "TM", 1001, "1000", kValidUntil, false, false));
            add(numeration("6", "Ajustes de inventario", "inventoryAdjustment", "AJ", 1, "", nullptr, false, true));
            // The two nulls say that Mexico has neither a separate electronic ticket nor a cash
            // receipt numeration; the stations then store null in these fields. Both stations
            // share one ticket numeration and therefore one run of numbers.
            roles = {"1", "1", nullptr, "2", nullptr, "3"};
            break;
        case Country::costaRica: {
            // Numbers of numerations with a stamp are printed zero-padded to 10 digits.
            const json stamp = {{"version", "4.4"}};
            add(numeration("1", "Tiquete electrónico", "saleTicket", "TE", 1, "", nullptr, true, true))["stamp"] = stamp;
            add(numeration("2", "Factura electrónica", "invoice", "FE", 1, "", nullptr, true, true))["stamp"] = stamp;
            json& export_ = add(numeration("3", "Factura electrónica de exportación", "invoice", "FEE", 1, "", nullptr, true, false));
            export_["stamp"] = stamp;
            export_["subDocumentType"] = "EXPORT_INVOICE";
            add(numeration("4", "Tiquete interno", "saleTicket", "TI", 1, "", nullptr, false, false));
            add(numeration("5", "Recibo de dinero", "transactionIn", "RD", 1, "", nullptr, false, true));
            add(numeration("6", "Nota de crédito electrónica", "creditNote", "NC", 1, "", nullptr, true, true))["stamp"] = stamp;
            add(numeration("7", "Tiquete 2024", "saleTicket", "T24", 845, "", kExpiredOn, false, false));
            add(numeration("8", "Factura talonario", "invoice", "FT", 251, "250", kValidUntil, false, false));
            // The main station issues the internal ticket and the second one the electronic
            // ticket, so both ways can be tried in one company.
            roles = {"4", "1", nullptr, "2", "5", "6"};
            break;
        }
        case Country::peru:
            add(numeration("1", "Boleta de venta electrónica", "saleTicket", "B001", 1, "", nullptr, true, true));
            add(numeration("2", "Factura electrónica", "invoice", "F001", 1, "", nullptr, true, true));
            add(numeration("3", "Nota de venta", "saleTicket", "NV01", 1, "", nullptr, false, false));
            add(numeration("4", "Recibo de caja", "transactionIn", "RC01", 1, "", nullptr, false, true));
            add(numeration("5", "Nota de crédito de boleta", "creditNote", "BC01", 1, "", nullptr, true, true));
            add(numeration("6", "Nota de crédito de factura", "creditNote", "FC01", 1, "", nullptr, true, false));
            add(numeration("7", "Boleta de contingencia 2024", "saleTicket", "B002", 57, "", kExpiredOn, false, false));
            add(numeration("8", "Nota de venta sucursal", "saleTicket", "NV02", 1001, "1000", kValidUntil, false, false));
            roles = {"3", "1", nullptr, "2", "4", "5"};
            break;
        case Country::argentina: {
            // Argentina tells its documents by a letter kept in `subDocumentType`. The helper
            // takes and returns a reference, so it can be wrapped around add().
            auto sub = [&](json& record, const char* kind) -> json& {
                record["subDocumentType"] = kind;
                return record;
            };
            sub(add(numeration("1", "Factura B electrónica", "invoice", "00003", 1, "", nullptr, true, true)), "INVOICE_B");
            sub(add(numeration("2", "Factura A electrónica", "invoice", "00003", 1, "", nullptr, true, false)), "INVOICE_A");
            sub(add(numeration("3", "Factura C electrónica", "invoice", "00003", 1, "", nullptr, true, false)), "INVOICE_C");
            sub(add(numeration("4", "Factura B manual", "invoice", "00002", 1, "", nullptr, false, false)), "INVOICE_B");
            add(numeration("5", "Recibo X", "transactionIn", "00002", 1, "", nullptr, false, true));
            sub(add(numeration("6", "Nota de crédito B", "creditNote", "00003", 1, "", nullptr, true, true)), "INVOICE_B");
            sub(add(numeration("7", "Factura B talonario 2024", "invoice", "00001", 310, "", kExpiredOn, false, false)), "INVOICE_B");
            sub(add(numeration("8", "Factura A manual", "invoice", "00002", 1001, "1000", kValidUntil, false, false)), "INVOICE_A");
            // The sale roles point at invoices, as this branch defines no ticket of its own.
            // Manual and electronic invoices share prefixes, so the prefix alone does not identify
            // a numeration here.
            roles = {"4", "1", nullptr, "1", "5", "6"};
            break;
        }
        case Country::panama:
            add(numeration("1", "Factura electrónica", "invoice", "FE", 1, "", nullptr, true, true));
            add(numeration("2", "Ticket de venta", "saleTicket", "TK", 1, "", nullptr, false, true));
            add(numeration("3", "Nota de crédito electrónica", "creditNote", "NC", 1, "", nullptr, true, true));
            add(numeration("4", "Factura preimpresa 2024", "invoice", "FP", 77, "", kExpiredOn, false, false));
            add(numeration("5", "Ticket sucursal", "saleTicket", "TS", 2001, "2000", kValidUntil, false, false));
            roles = {"2", "1", nullptr, "1", nullptr, "3"};
            break;
        case Country::dominicana: {
            // Here the sub-type is an object with code and name, while Argentina and Costa Rica
            // store plain text; a reader has to cope with both.
            auto ncf = [&](json& record, const char* code, const char* name) {
                record["subDocumentType"] = {{"code", code}, {"name", name}};
            };
            ncf(add(numeration("1", "Consumidor final (B02)", "invoice", "B02", 1, "5000", kValidUntil, false, true)), "B02",
                "Factura de consumo");
            ncf(add(numeration("2", "Crédito fiscal (B01)", "invoice", "B01", 1, "2000", kValidUntil, false, false)), "B01",
                "Factura de crédito fiscal");
            ncf(add(numeration("3", "Consumo electrónica (E32)", "invoice", "E32", 1, "10000", kValidUntil, true, false)), "E32",
                "Factura de consumo electrónica");
            ncf(add(numeration("4", "Crédito fiscal electrónica (E31)", "invoice", "E31", 1, "10000", kValidUntil, true, false)),
                "E31", "Factura de crédito fiscal electrónica");
            ncf(add(numeration("5", "Regímenes especiales (B14)", "invoice", "B14", 1, "500", kValidUntil, false, false)), "B14",
                "Comprobante para regímenes especiales");
            ncf(add(numeration("6", "Gubernamental (B15)", "invoice", "B15", 1, "500", kValidUntil, false, false)), "B15",
                "Comprobante gubernamental");
            add(numeration("7", "Recibo de ingreso", "transactionIn", "RI", 1, "", nullptr, false, true));
            ncf(add(numeration("8", "Nota de crédito (B04)", "creditNote", "B04", 1, "1000", kValidUntil, false, true)), "B04",
                "Nota de crédito");
            ncf(add(numeration("9", "Consumidor final 2024 (B02)", "invoice", "B02", 4120, "5000", kExpiredOn, false, false)),
                "B02", "Factura de consumo");
            ncf(add(numeration("10", "Crédito fiscal sucursal (B01)", "invoice", "B01", 501, "500", kValidUntil, false, false)),
                "B01", "Factura de crédito fiscal");
            // The main station sells with the paper series and the second with the electronic one.
            roles = {"1", "3", nullptr, "2", "7", "8"};
            break;
        }
        case Country::spain:
            add(numeration("1", "Factura simplificada", "saleTicket", "FS", 1, "", nullptr, false, true));
            add(numeration("2", "Factura ordinaria", "invoice", "FO", 1, "", nullptr, false, true));
            add(numeration("3", "Factura rectificativa", "creditNote", "R", 1, "", nullptr, false, true));
            add(numeration("4", "Simplificada 2024", "saleTicket", "S24", 1890, "", kExpiredOn, false, false));
            add(numeration("5", "Ordinaria serie B", "invoice", "FB", 101, "100", kValidUntil, false, false));
            // Electronic documents are rectified with an electronic numbering.
            add(numeration("6", "Factura rectificativa electrónica", "creditNote", "RE", 1, "", nullptr, true, true));
            roles = {"1", "2", nullptr, "2", nullptr, "3"};
            break;
        case Country::usa:
            add(numeration("1", "Sales receipt", "saleTicket", "SR", 1, "", nullptr, false, true));
            add(numeration("2", "Invoice", "invoice", "INV", 1, "", nullptr, false, true));
            add(numeration("3", "Credit memo", "creditNote", "CM", 1, "", nullptr, false, true));
            add(numeration("4", "Receipts 2024", "saleTicket", "R24", 2310, "", kExpiredOn, false, false));
            add(numeration("5", "Invoice series B", "invoice", "INB", 251, "250", kValidUntil, false, false));
            roles = {"1", "2", nullptr, "2", nullptr, "3"};
            break;
        case Country::other:
            add(numeration("1", "Nota de venta", "saleTicket", "NV", 1, "", nullptr, false, true));
            add(numeration("2", "Factura", "invoice", "001-001-", 1, "", nullptr, false, true));
            add(numeration("3", "Nota de crédito", "creditNote", "NC", 1, "", nullptr, false, true));
            add(numeration("4", "Nota de venta 2024", "saleTicket", "NV24", 640, "", kExpiredOn, false, false));
            add(numeration("5", "Factura sucursal", "invoice", "002-001-", 301, "300", kValidUntil, false, false));
            roles = {"1", "2", nullptr, "2", nullptr, "3"};
            break;
    }
    // A sale numeration with only a few numbers left: usable now, exhausted after three documents.
    list.push_back(numeration(std::to_string(list.size() + 1).c_str(), "Talonario casi agotado", "saleTicket", "CA", 498, "500",
                              kValidUntil, false, false));
    // One numeration switched off on the service, which the point of sale must not offer.
    json retired = numeration(std::to_string(list.size() + 1).c_str(), "Numeración anterior", "saleTicket", "ANT", 1, "",
                              nullptr, false, false);
    // The helper above creates numerations as active, so the status is changed afterwards on the
    // finished record.
    retired["status"] = "inactive";
    list.push_back(std::move(retired));
    // Every company numbers its inventory adjustments.
    const bool hasAdjustments = std::any_of(list.begin(), list.end(), [](const json& record) {
        return record.at("documentType") == "inventoryAdjustment";
    });
    // Colombia and Mexico define one in their branch; the others get it here with the next free
    // id. In Peru, with eight records of its own and the two added above, that is 11. It comes
    // last so that the ids of the country's own list are not shifted.
    if (!hasAdjustments) {
        list.push_back(numeration(std::to_string(list.size() + 1).c_str(), "Ajustes de inventario", "inventoryAdjustment", "AJ",
                                  1, "", nullptr, false, true));
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// Company, users and stations
// ---------------------------------------------------------------------------------------------

bool electronicCountry(const Profile& p) {
    // Names the three exceptions, so a new country counts as electronic unless it is added here.
    // It switches the stamping settings of the company.
    return !is(p, Country::spain) && !is(p, Country::usa) && !is(p, Country::other);
}

// Two separate answers: whether shifts are used, and whether the question has been settled at all.
// Both false is the state of a company that has not decided.
struct ShiftSetting {
    bool enabled;
    bool configured;
};

// Countries without a line of their own have decided against shifts. The same answer controls
// whether a history of closed shifts is written, so the settings and the history fit together.
ShiftSetting shiftSetting(const Profile& p) {
    switch (p.country) {
        case Country::colombia:
        case Country::costaRica:
        case Country::dominicana:
        case Country::spain: return {true, true};
        // The USA company has not answered the shift question: its first sale asks it.
        case Country::usa: return {false, false};
        default: return {false, true};
    }
}

// Sets the company's identification and tax profile on `record`; returns its address, whose
// members differ by country.
json identifyCompany(const Profile& p, json& record) {
    // Writes the number in both of its forms, with a null check digit where there is none. The
    // pointer is turned into a null explicitly because json cannot be built from a null text
    // pointer.
    auto identity = [&](const char* type, const std::string& number, const char* dv) {
        record["identification"] = number;
        record["identificationObject"] = {{"type", type},
                                          {"number", number},
                                          {"dv", dv ? json(dv) : json(nullptr)},
                                          {"kindOfPerson", "LEGAL_ENTITY"},
                                          {"nationalityKindOfPerson", "NATIONAL"}};
    };
    // The address most countries start from and add members to; Mexico replaces it with a layout
    // of its own. The function changes `record` directly but returns the address, which the caller
    // has to store.
    json address = {{"address", p.street},
                    {"city", p.places[0].city},
                    {"department", p.places[0].department},
                    {"country", p.addressCountry},
                    {"zipCode", p.places[0].zip}};
    switch (p.country) {
        case Country::colombia: {
            // Worked out rather than written down: for this number the digit is 7. The text is
            // held in a variable because the helper takes a plain pointer.
            const std::string dv = nitCheckDigit("901234567");
            identity("NIT", "901234567", dv.c_str());
            record["regime"] = "Responsable de IVA";
            record["fiscalResponsabilities"] = json::array({"7"});
            record["legalRepresentative"] = {{"name", "Laura Restrepo"},
                                             {"identification", "52987654"},
                                             {"email", std::string("laura.restrepo@") + p.domain}};
            break;
        }
        case Country::mexico:
            identity("RFC", "ADC180523KJ4", nullptr);
            record["regime"] = "GENERAL_REGIME_OF_MORAL_PEOPLE_LAW";
            record["regimes"] = json::array(
                {{{"id", "1"}, {"value", "GENERAL_REGIME_OF_MORAL_PEOPLE_LAW"}, {"label", "General de Ley Personas Morales"}},
                 {{"id", "2"}, {"value", "REGIME_OF_TRUST"}, {"label", "Regimen simplificado de confianza (RESICO)"}}});
            address = {{"street", "Av. Álvaro Obregón"},
                       {"exteriorNumber", "128"},
                       {"interiorNumber", ""},
                       {"colony", "Roma Norte"},
                       {"municipality", "Cuauhtémoc"},
                       {"locality", "Ciudad de México"},
                       {"state", "Ciudad de México"},
                       {"zipCode", "06700"},
                       {"country", "MEX"},
                       {"address", p.street}};
            break;
        case Country::costaRica:
            identity("CJ", "3101765432", nullptr);
            record["economicActivities"] = json::array(
                {{{"id", "1"}, {"code", "472002"}, {"value", "Venta al por menor de abarrotes en pulperías"}, {"main", true}},
                 {{"id", "2"}, {"code", "561004"}, {"value", "Venta de comidas para llevar"}, {"main", false}}});
            record["economicActivity"] = "472002";
            address["district"] = "Carmen";
            address["neighborhood"] = "Barrio Amón";
            break;
        case Country::peru:
            identity("RUC", rucPeru("2061234567"), nullptr);
            record["regime"] = "Régimen MYPE Tributario";
            address["district"] = "Cercado de Lima";
            address["state"] = "Lima";
            address["ubigeoCode"] = "150101";
            // The company's own address uses the three-letter code, unlike the contacts of this
            // country, whose addresses carry the name from the profile.
            address["country"] = "PER";
            break;
        case Country::argentina:
            identity("CUIT", cuit("30", "71234567"), nullptr);
            record["ivaCondition"] = "IVA_RESPONSABLE";
            record["numberIibb"] = "901-712345-6";
            record["conditionIibb"] = "LOCAL";
            record["activityStartDate"] = "2016-04-01";
            address["province"] = p.places[0].department;
            address["postalCode"] = p.places[0].zip;
            break;
        case Country::panama:
            identity("TAXPAYER", "155612345-2-2019", "47");
            address["township"] = "Bella Vista";
            address["district"] = "Panamá";
            address["province"] = "Panamá";
            break;
        case Country::dominicana:
            identity("RNC", rnc("13145678"), nullptr);
            address["municipality"] = p.places[0].city;
            address["province"] = p.places[0].department;
            break;
        case Country::spain:
            identity("NIF", cif('B', "8612345"), nullptr);
            address["province"] = "Madrid";
            address["postalCode"] = p.places[0].zip;
            break;
        case Country::usa:
            identity("EIN", "47-3821956", nullptr);
            address["state"] = "FL";
            break;
        case Country::other:
            identity("RUC", rucEcuador("179234567"), nullptr);
            break;
    }
    return address;
}

// Needs the roles because one setting names the numeration for automatic electronic invoices, so
// the numerations come first.
json companyRecord(const DemoCompany& company, const Profile& p, const NumerationRoles& roles) {
    const bool electronic = electronicCountry(p);
    const bool colombia = is(p, Country::colombia);
    const bool costaRica = is(p, Country::costaRica);
    const ShiftSetting shifts = shiftSetting(p);
    // Members that differ by country are put in as null or empty lists and filled by
    // identifyCompany() afterwards, so they exist in each company even if unused. Some members
    // hold JSON as text inside the JSON, such as `providers` and the notification lists; those
    // have to be parsed once more by the reader.
    json record = {{"id", company.id},
                   {"name", p.legalName},
                   {"tradeName", p.tradeName},
                   {"nameObject", nullptr},
                   {"kindOfPerson", "LEGAL_ENTITY"},
                   {"applicationVersion", p.key},
                   {"email", std::string("contacto@") + p.domain},
                   {"phone", nullptr},
                   {"website", std::string("www.") + p.domain},
                   {"logo", nullptr},
                   {"regime", nullptr},
                   {"regimes", json::array()},
                   {"ivaCondition", nullptr},
                   {"fiscalResponsabilities", json::array()},
                   {"economicActivity", nullptr},
                   {"economicActivities", json::array()},
                   {"sector", "Comercio al por menor"},
                   {"employeesNumber", "1-10"},
                   {"profile", "retail"},
                   {"currency",
                    {{"code", p.currencyCode},
                     {"symbol", p.currencySymbol},
                     {"exchangeRate", 1},
                     {"name", p.currencyName},
                     {"status", "active"}}},
                   {"multicurrency", colombia || costaRica},
                   {"multitax", is(p, Country::mexico)},
                   {"decimalPrecision", p.decimals},
                   {"decimalSeparator", p.decimalSeparator},
                   {"timezone", p.timezone},
                   {"dateFormat", p.dateFormat},
                   {"registryDate", "2021-03-15"},
                   {"invoicePreferences",
                    {{"defaultAnotation", "Gracias por su compra."},
                     {"defaultTermsAndConditions", "Los cambios se aceptan dentro de los 30 días siguientes a la compra con "
                                                   "la factura y el producto en buen estado."}}},
                   {"mandateSignatureUrl", nullptr},
                   {"isActiveNoIvaDay", false},
                   {"showNoIvaDaysOnItems", colombia},
                   {"seenTutorialWizard", true},
                   {"firstPOSInvoice", true},
                   {"firstInvoiceCreated", true},
                   {"monthIncome", {{"income", 0}, {"invoices", 0}}},
                   {"providers", colombia ? R"({"nequi":{"state":"inactive"},"wompi":{"state":"inactive"}})" : "{}"},
                   {"userNotifications", {{"notifications", R"("[]")"}}},
                   {"settings",
                    {{"canStampInvoices", electronic},
                     {"electronicInvoicing", electronic},
                     {"canCreateAiuInvoice", false},
                     {"canCreateExportInvoice", costaRica},
                     {"showSaleTickets", true},
                     {"isActiveAutomationElectronicInvoice", false},
                     {"automationElectronicInvoiceIdResolution", colombia ? json(roles.invoice) : json(nullptr)},
                     {"barcode", "active"},
                     {"activeSelfInvoicing", is(p, Country::mexico)},
                     {"electronicInvoicingWizardProgress", electronic ? "finished" : "notStarted"}}},
                   {"localSettings",
                    {{"idCategoryDefaultIncome", "5065"},
                     {"idCategoryDefaultExpense", "5093"},
                     {"shiftsEnabled", shifts.enabled},
                     {"shiftsConfigured", shifts.configured},
                     {"multicurrencyEnabled", colombia || costaRica},
                     {"automationFEEnabled", false},
                     {"showReminder5UVT", false},
                     {"showWompiIntegrationAvailable", false},
                     {"showNumerationBlockNotification", false},
                     {"seenTutorialWizardPOS", true},
                     {"enabledTicketOffline", colombia},
                     {"favoriteRegime", ""},
                     {"tipEnabled", colombia || costaRica},
                     {"tipSuggested", colombia},
                     {"tipSuggestedValue", 10},
                     {"tipAccount", colombia ? json("5042") : costaRica ? json("5043") : json(nullptr)},
                     {"tipAccountPurchases", costaRica ? json("5097") : json(nullptr)},
                     {"tipAdditionalChargeId", colombia || costaRica ? json("1") : json(nullptr)},
                     {"printFormat", "80MM"},
                     {"printTemplate", "classic"},
                     {"printAlignment", "center"},
                     {"printLeftMargin", 2},
                     {"printRightMargin", 2},
                     {"ticketItemsDescription", false},
                     {"ticketUnitPrice", true},
                     {"ticketCompanyLogo", false},
                     {"customPhrase", "¡Gracias por su compra, vuelva pronto!"},
                     {"imageOrQr", ""},
                     {"printItemFullLine", false},
                     {"printUnitOfMeasure", false},
                     {"printTotalLines", true},
                     {"taxesIncludedInTotal", true},
                     {"tradeName", p.tradeName},
                     {"notifications", R"("[]")"}}}};
    // Comes after the literal above, because it overwrites some of its members; called earlier,
    // its values would be lost.
    record["address"] = identifyCompany(p, record);
    // Seeded from the company id directly, without a stream or an index, as a single phone number
    // is all it is needed for.
    Rng rng{fnv1a(company.id)};
    record["phone"] = phoneFor(p, rng, false);
    return record;
}

// Every resource and action the point of sale asks about.
const std::vector<std::pair<const char*, std::vector<const char*>>>& permissionCatalogue() {
    // permissionsFor() walks this table, so a resource or action that is missing here appears in
    // no user's permissions, whatever the table of denied actions says. A new right therefore has
    // to be added here first.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
        {"bank-accounts", {"index", "view"}},
        {"bills", {"add", "delete", "edit", "view"}},
        {"categories", {"add", "delete", "edit"}},
        {"company", {"edit", "edit-invoice-template"}},
        {"contacts", {"add", "delete", "edit", "index", "view", "view-client"}},
        {"cost-centers", {"index"}},
        {"credit-notes", {"add", "index", "view"}},
        {"currencies", {"index"}},
        {"custom-fields", {"add", "delete", "edit"}},
        {"inventory-adjustments", {"add", "delete", "edit"}},
        {"invoices", {"edit-discount", "edit-items-prices", "edit-open", "index", "view", "void"}},
        {"items", {"add", "delete", "edit"}},
        {"number-templates", {"index"}},
        {"payment", {"index"}},
        {"payments", {"add", "in", "out", "retrieve-in", "viewin", "viewout"}},
        {"pos-cashier", {"close", "index", "open", "view"}},
        {"pos-station", {"add", "delete", "edit", "index", "view"}},
        {"price-lists", {"add", "delete", "edit", "index", "view"}},
        {"sellers", {"add", "delete", "toggle-status"}},
        {"taxes", {"index", "view"}},
        {"terms", {"index"}},
        {"variant-attributes", {"add", "delete", "edit", "index", "view"}},
        {"warehouses", {"add", "index", "view"}},
    };
    return table;
}

// The administrator may do everything; the cashier sells, opens and closes shifts and puts cash
// in, but may not change prices, void documents, take cash out or maintain the catalogue and the
// settings, and gives at most 10 % of discount.
json permissionsFor(bool admin) {
    // Lists what the cashier may not do, and anything else in the catalogue is allowed; a new
    // action is open to the cashier until it is entered here. The texts are std::string and not
    // pointers, so that the search below compares contents and not addresses.
    static const std::map<std::string, std::vector<std::string>> cashierDenied = {
        {"bills", {"add", "delete", "edit", "view"}},
        {"categories", {"add", "delete", "edit"}},
        {"company", {"edit", "edit-invoice-template"}},
        {"contacts", {"delete"}},
        {"custom-fields", {"add", "delete", "edit"}},
        {"inventory-adjustments", {"add", "delete", "edit"}},
        {"invoices", {"edit-items-prices", "void"}},
        {"items", {"add", "delete", "edit"}},
        {"payments", {"out"}},
        {"pos-station", {"add", "delete", "edit"}},
        {"price-lists", {"add", "delete", "edit"}},
        {"sellers", {"delete", "toggle-status"}},
        {"variant-attributes", {"add", "delete", "edit"}},
        {"warehouses", {"add"}},
    };
    json permissions = json::object();
    for (const auto& [resource, actions] : permissionCatalogue()) {
        json entry = json::object();
        for (const char* action : actions) {
            bool allowed = admin;
            if (!admin) {
                auto denied = cashierDenied.find(resource);
                // No entry for the resource means that none of its actions is denied; otherwise
                // the action must not be in the list.
                allowed = denied == cashierDenied.end() ||
                          std::find(denied->second.begin(), denied->second.end(), action) == denied->second.end();
            }
            entry[action] = allowed ? "allow" : "deny";
        }
        permissions[resource] = std::move(entry);
    }
    // Added after the loop, because the loop assigns the whole entry of a resource and would wipe
    // it out. It is a number among "allow" and "deny" texts.
    permissions["invoices"]["max-discount-allow"] = admin ? 100 : 10;
    return permissions;
}

// The permissions are stored as JSON text within the record, hence the dump(). Names come from the
// profile, while ids and the address for signing in come from the user, which demoUser() builds
// from the same profile.
json userRecord(const DemoCompany& company, const Profile& p, const DemoUser& user, bool admin) {
    return {{"id", user.id},
            {"idGlobal", user.idGlobal},
            {"idCompany", company.id},
            {"name", admin ? p.adminFirst : p.cashierFirst},
            {"lastName", admin ? p.adminLast : p.cashierLast},
            {"email", user.email},
            {"position", admin ? p.adminPosition : (is(p, Country::usa) ? "Cashier" : "Cajero")},
            {"role", admin ? "admin" : "user"},
            {"status", "active"},
            {"language", admin ? p.adminLanguage : p.cashierLanguage},
            {"permissions", permissionsFor(admin).dump()},
            {"seenWelcome", true},
            {"seenNoIVADayNotification", true},
            {"seenColombianNormChangeNotification", true}};
}

// The "city, department" text of a station's receipt address.
std::string combinedAddress(const Place& place) { return std::string(place.city) + ", " + place.department; }

std::vector<json> stationsFor(const DemoCompany& company, const Profile& p, const NumerationRoles& roles) {
    // Turns a null pointer into JSON null; building json straight from a null `const char*` would
    // read through it.
    auto id = [](const char* value) { return value ? json(value) : json(nullptr); };
    // Some arguments fill two fields: the cash account is both the drawer's account and the base
    // bank, and the card account serves debit and credit. The remaining numerations are the same
    // for the whole company and come from `roles`.
    auto station = [&](const char* stationId, const char* name, bool active, const char* warehouse, const char* priceList,
                       const char* costCenter, const char* seller, const char* sale, const char* cash, const char* card,
                       const char* transfer) {
        return json{{"id", stationId},
                    {"idCompany", company.id},
                    {"idLocal", std::stoi(stationId)},
                    {"name", name},
                    {"tradeName", p.tradeName},
                    {"address", p.street},
                    {"combinedAddress", combinedAddress(p.places[0])},
                    {"email", std::string("ventas@") + p.domain},
                    {"phone", nullptr},
                    {"isActive", active},
                    {"status", active ? "active" : "inactive"},
                    {"idWarehouse", warehouse},
                    {"idNumberTemplate", id(sale)},
                    {"idFENumberTemplate", id(roles.electronicSale)},
                    {"idInvoiceNumberTemplate", id(roles.invoice)},
                    {"idCashReceiptNumberTemplate", id(roles.cashReceipt)},
                    {"idRefundNumberTemplate", id(roles.refund)},
                    {"idPriceList", priceList},
                    {"idCostCenter", id(costCenter)},
                    {"seller", id(seller)},
                    {"idCash", cash},
                    {"idDebit", card},
                    {"idCredit", card},
                    {"idTransfer", transfer},
                    {"baseBank", cash},
                    {"closeBank", "3"},
                    {"pendingInvoicesEnabled", true},
                    {"pendingInvoicesPrefix", "Venta"},
                    {"users", json::array()},
                    {"channel", "pos_" + company.id}};
    };
    // The stations are added in the order of their ids, and the shift history finds a station by
    // its id minus one in this list.
    std::vector<json> list;
    list.push_back(station("1", "Caja principal", true, "1", "1", "1", "1", roles.sale, "1", "3", "4"));
    // Only the administrator is on this station's user list.
    json office = station("2", "Caja gerencia", true, "1", "1", "1", nullptr, roles.altSale, "1", "3", "4");
    // The entry names the user by the global id, not by the short id within the company. The other
    // stations keep an empty list.
    office["users"] = json::array({{{"id", "1"}, {"idCompany", company.id}, {"idUser", company.admin.idGlobal}, {"idStation", "2"}}});
    office["pendingInvoicesEnabled"] = false;
    list.push_back(std::move(office));
    // Sells from the second warehouse at wholesale prices.
    json express = station("3", "Caja express norte", true, "2", "2", "2", "2", roles.sale, "2", "4", "4");
    express["pendingInvoicesPrefix"] = "Express";
    // Shifted by 3 so that the street does not come from the same sequence as the company's phone
    // number.
    Rng rng{fnv1a(company.id) + 3};
    express["address"] = streetFor(p, rng, p.places[0]);
    list.push_back(std::move(express));
    // The one inactive station; creating a cash movement on it is refused.
    list.push_back(station("4", "Caja temporada", false, "1", "1", nullptr, nullptr, roles.sale, "1", "3", "4"));
    return list;
}

// ---------------------------------------------------------------------------------------------
// Other reference lists
// ---------------------------------------------------------------------------------------------

std::vector<json> priceListsFor() {
    // Items carry prices for the lists 1 and 2 alone, so the third, which is inactive, has none.
    // The percentage is negative for a reduction and repeats the ten percent used when item prices
    // are built.
    return {{{"id", "1"}, {"name", "General"}, {"type", "amount"}, {"percentage", nullptr}, {"main", true},
             {"description", "Precios de venta al público"}, {"status", "active"}},
            {{"id", "2"}, {"name", "Mayoristas"}, {"type", "percentage"}, {"percentage", -10}, {"main", false},
             {"description", "10 % por debajo de la lista general"}, {"status", "active"}},
            {{"id", "3"}, {"name", "Temporada 2024"}, {"type", "amount"}, {"percentage", nullptr}, {"main", false},
             {"description", "Precios de la temporada anterior"}, {"status", "inactive"}}};
}

std::vector<json> warehousesFor(const Profile& p) {
    // The first two ids and names are the ones in the stock of the items. The third is inactive
    // and no item refers to it.
    return {{{"id", "1"}, {"name", kWarehouseMain}, {"address", p.street}, {"description", "Bodega del local"},
             {"isDefault", true}, {"status", "active"}},
            {{"id", "2"}, {"name", kWarehouseNorth}, {"address", nullptr}, {"description", "Bodega de la sucursal norte"},
             {"isDefault", false}, {"status", "active"}},
            {{"id", "3"}, {"name", "Bodega de tránsito"}, {"address", nullptr}, {"description", "Ya no se usa"},
             {"isDefault", false}, {"status", "inactive"}}};
}

std::vector<json> banksFor(const Profile& p) {
    // Name and number are taken by value and moved into the record, since two of the names are put
    // together from the profile.
    auto bank = [&](const char* id, std::string name, const char* type, std::string number, const char* description,
                    const char* status) {
        return json{{"id", id},
                    {"name", std::move(name)},
                    {"type", type},
                    {"number", std::move(number)},
                    {"description", description},
                    {"initialBalance", 0},
                    {"initialBalanceDate", "2024-01-01"},
                    {"status", status}};
    };
    // The stations refer to these ids: 1 and 2 for cash, 3 and 4 for cards and transfers. The
    // fifth is inactive, and no station uses it. A cash movement needs an active account here, so
    // switching off number 1 would stop them on the stations that keep their cash in it.
    return {bank("1", "Caja general", "cash", "", "Efectivo de las cajas", "active"),
            bank("2", "Caja menor", "cash", "", "Efectivo para gastos menores", "active"),
            bank("3", std::string(p.bankA) + " ahorros", "bank", "4521-0087-31", "Cuenta principal", "active"),
            bank("4", std::string(p.bankB) + " corriente", "bank", "0093-1178-45", "Recaudo de tarjetas y transferencias",
                 "active"),
            bank("5", "Cuenta anterior", "bank", "0011-2233-44", "Cuenta cerrada", "inactive")};
}

std::vector<json> costCentersFor() {
    // Stations refer to the first two; the third is there to be left out as inactive.
    return {{{"id", "1"}, {"code", "CC-01"}, {"name", "Punto de venta centro"}, {"description", "Local principal"}, {"status", "active"}},
            {{"id", "2"}, {"code", "CC-02"}, {"name", "Sucursal norte"}, {"description", "Caja express"}, {"status", "active"}},
            {{"id", "3"}, {"code", "CC-03"}, {"name", "Eventos"}, {"description", "Ferias y eventos"}, {"status", "inactive"}}};
}

std::vector<json> categoriesFor() {
    // The same table the items take their category from, so ids and names agree; the records add
    // the description and a status.
    std::vector<json> list;
    for (const Category& c : categories()) {
        list.push_back({{"id", c.id}, {"name", c.name}, {"description", c.description}, {"image", nullptr}, {"status", "active"}});
    }
    return list;
}

// A small chart of accounts in tree order; `idParent` links a category to its parent.
std::vector<json> accountingCategoriesFor(const Profile& p) {
    // A plain row, so that the tree can be read as a table; the loop below turns the rows into
    // records.
    struct Account {
        const char* id;
        const char* parent;
        const char* name;
        const char* type;
        bool readOnly;
        const char* use;  // "accumulative" groups, "movement" accounts
        const char* parameterizedMovement;
    };
    // Parents stand before their children. The groups are read-only, and createPayment refuses to
    // book on them just as it refuses the blocked account, so the accounts in between are the
    // usable ones. Other records name some of these ids: 5020 and 5040 in the clients, 5065, 5093
    // and 5042 in the company's settings.
    std::vector<Account> accounts = {
        {"1", nullptr, "Activos", "asset", true, "accumulative", nullptr},
        {"5010", "1", "Efectivo y equivalentes", "asset", true, "accumulative", nullptr},
        {"5020", "1", "Cuentas por cobrar a clientes", "asset", false, "movement", "receivable_account"},
        {"5021", "1", "Anticipos a proveedores", "asset", false, "movement", nullptr},
        {"2", nullptr, "Pasivos", "liability", true, "accumulative", nullptr},
        {"5040", "2", "Cuentas por pagar a proveedores", "liability", false, "movement", "debts_to_pay_providers"},
        {"5041", "2", "Otras cuentas por pagar", "liability", false, "movement", nullptr},
        {"5042", "2", "Otros pasivos corrientes", "liability", false, "movement", nullptr},
        {"3", nullptr, "Patrimonio", "equity", true, "accumulative", nullptr},
        {"5050", "3", "Capital social", "equity", false, "movement", nullptr},
        {"4", nullptr, "Ingresos", "income", true, "accumulative", nullptr},
        {"5060", "4", "Ventas", "income", false, "movement", nullptr},
        {"5065", "4", "Otros ingresos", "income", false, "movement", nullptr},
        {"5066", "4", "Reintegros de caja", "income", false, "movement", nullptr},
        {"5", nullptr, "Gastos", "expense", true, "accumulative", nullptr},
        {"5090", "5", "Gastos generales", "expense", true, "accumulative", nullptr},
        {"5093", "5090", "Otros gastos generales", "expense", false, "movement", nullptr},
        {"5094", "5090", "Aseo y cafetería", "expense", false, "movement", nullptr},
        {"5095", "5090", "Transporte, fletes y acarreos", "expense", false, "movement", nullptr},
        {"5096", "5090", "Papelería y útiles de oficina", "expense", false, "movement", nullptr},
        {"6", nullptr, "Costos", "cost", true, "accumulative", nullptr},
        {"5110", "6", "Costo de la mercancía vendida", "cost", false, "movement", nullptr},
    };
    if (is(p, Country::costaRica)) {
        // Position 8 is where the equity group starts, so the new account lands behind the last
        // liability. The number depends on the eight rows before it and has to be adjusted if one
        // is added there. Costa Rica's tip settings refer to this account and to 5097.
        accounts.insert(accounts.begin() + 8, {"5043", "2", "Cuentas por pagar a saloneros y meseros", "liability", false, "movement", nullptr});
        accounts.push_back({"5097", "5090", "Impuesto de servicio 10%", "expense", false, "movement", nullptr});
    }
    std::vector<json> list;
    for (const Account& a : accounts) {
        // One account is blocked on purpose of trying the refusal. The flag is the text "yes" or
        // "no", not a boolean, unlike `readOnly` beside it.
        json record = {{"id", a.id},
                       {"idParent", a.parent ? json(a.parent) : json(nullptr)},
                       {"name", a.name},
                       {"type", a.type},
                       {"readOnly", a.readOnly},
                       {"blocked", std::string_view(a.id) == "5066" ? "yes" : "no"},
                       {"use", a.use},
                       {"status", "active"}};
        if (a.parameterizedMovement) record["parameterizedMovement"] = a.parameterizedMovement;
        list.push_back(std::move(record));
    }
    return list;
}

// The accounts a contact's receivables and payables are booked to, from the chart above.
std::vector<json> contactAccountingCategoriesFor() {
    // A selection of the chart with types of its own, receivable and payable; the ids and names
    // have to be kept equal to the chart by hand.
    return {{{"id", "5020"}, {"name", "Cuentas por cobrar a clientes"}, {"type", "receivable"}, {"status", "active"}},
            {{"id", "5040"}, {"name", "Cuentas por pagar a proveedores"}, {"type", "payable"}, {"status", "active"}},
            {{"id", "5041"}, {"name", "Otras cuentas por pagar"}, {"type", "payable"}, {"status", "active"}}};
}

std::vector<json> sellersFor() {
    // Runs parallel to the list of names: the place decides which number belongs to whom. The
    // fourth seller is inactive.
    const std::array<const char*, 4> identifications = {"1020304050", "79456123", "52789456", "80123987"};
    std::vector<json> list;
    for (std::size_t i = 0; i < kSellerNames.size(); ++i) {
        const bool active = i < 3;
        list.push_back({{"id", std::to_string(i + 1)},
                        {"name", kSellerNames[i]},
                        {"identification", identifications[i]},
                        {"observations", active ? (i == 0 ? "Turno de la mañana" : "") : "Retirado"},
                        {"status", active ? "active" : "inactive"}});
    }
    return list;
}

std::vector<json> currenciesFor(const Profile& p) {
    auto currency = [](const char* code, const char* name, const char* symbol, double rate, bool main) {
        return json{{"id", code}, {"code", code}, {"name", name}, {"symbol", symbol}, {"exchangeRate", rate},
                    {"main", main}, {"status", "active"}};
    };
    // The company's own currency comes first with a rate of 1, and at least one foreign currency
    // follows. The shift history takes the entry at position 1 as the foreign currency, so the
    // order matters.
    std::vector<json> list = {currency(p.currencyCode, p.currencyName, p.currencySymbol, 1, true)};
    switch (p.country) {
        case Country::colombia:
            // A rate says how much of the company's currency one foreign unit costs: 4100 pesos
            // for a dollar, but 0.92 euros for a dollar in Spain.
            list.push_back(currency("USD", "Dólar estadounidense", "US$", 4100, false));
            list.push_back(currency("EUR", "Euro", "€", 4450, false));
            break;
        case Country::mexico: list.push_back(currency("USD", "Dólar estadounidense", "US$", 18.2, false)); break;
        case Country::costaRica: list.push_back(currency("USD", "Dólar estadounidense", "US$", 510, false)); break;
        case Country::peru: list.push_back(currency("USD", "Dólar estadounidense", "US$", 3.75, false)); break;
        case Country::argentina: list.push_back(currency("USD", "Dólar estadounidense", "US$", 1050, false)); break;
        case Country::dominicana: list.push_back(currency("USD", "Dólar estadounidense", "US$", 60.5, false)); break;
        case Country::spain: list.push_back(currency("USD", "Dólar estadounidense", "US$", 0.92, false)); break;
        case Country::usa: list.push_back(currency("MXN", "Mexican peso", "MX$", 0.055, false)); break;
        case Country::panama:
        case Country::other: list.push_back(currency("EUR", "Euro", "€", 1.08, false)); break;
    }
    return list;
}

// Defines the fields; the values are in the items. Of the three, the generated and fixed items
// fill the barcode alone.
std::vector<json> customFieldsFor() {
    auto field = [](const char* id, const char* name, const char* key, const char* type, const char* description,
                    const char* status) {
        return json{{"id", id},
                    {"name", name},
                    {"key", key},
                    {"type", type},
                    {"description", description},
                    {"defaultValue", nullptr},
                    {"settings", {{"isRequired", false}, {"showInInvoice", false}}},
                    {"status", status}};
    };
    return {field("1", "Código de barras", "barcode", "text", "Código que lee el escáner", "active"),
            field("2", "Ubicación en bodega", "location", "text", "Pasillo y estante", "active"),
            field("3", "Fecha de vencimiento", "expirationDate", "date", "Vencimiento del lote en venta", "inactive")};
}

std::vector<json> paymentMethodsFor(const Profile& p) {
    std::vector<json> list;
    auto method = [&](const char* name, const char* instructions, bool active) {
        // The number follows from the place in the list and is stored as text in one member and as
        // a number in the other. A method inserted in the middle renumbers the ones after it.
        const int idLocal = static_cast<int>(list.size()) + 1;
        list.push_back({{"id", std::to_string(idLocal)},
                        {"idLocal", idLocal},
                        {"name", name},
                        {"instructions", instructions},
                        {"status", active ? "active" : "inactive"},
                        {"logo", nullptr},
                        {"qr", nullptr}});
    };
    // The first five are the same in each country and take the numbers 1 to 5, so the country's
    // own methods start at 6. The payments of the open documents refer to number 1 as cash, and
    // the shift history takes the sixth.
    method("Efectivo", "", true);
    method("Tarjeta débito", "", true);
    method("Tarjeta crédito", "", true);
    method("Transferencia", "", true);
    method("Combinado", "", true);
    switch (p.country) {
        case Country::colombia:
            method("Daviplata", "Envía el pago al 300 555 0101 y muestra el comprobante.", true);
            method("Bono de regalo", "Recibe el bono físico y anota su número en la venta.", false);
            break;
        case Country::mexico:
            method("Vales de despensa", "Acepta vales impresos o electrónicos vigentes.", true);
            method("CoDi", "Muestra el código de cobro al cliente.", false);
            break;
        case Country::costaRica: method("SINPE Móvil", "Envía el pago al 8888-0101 y muestra el comprobante.", true); break;
        case Country::peru:
            method("Yape", "Yapea al 999 555 010 y muestra la constancia.", true);
            method("Plin", "Envía el pago al 999 555 011.", true);
            break;
        case Country::argentina:
            method("Mercado Pago", "Escaneá el QR del mostrador.", true);
            method("Cuenta DNI", "Pagá con el QR de la caja.", false);
            break;
        case Country::panama: method("Yappy", "Paga al directorio @minisuperelcanal.", true); break;
        case Country::dominicana: method("Pago móvil", "Transfiere al 809-555-0101 y muestra el comprobante.", true); break;
        case Country::spain: method("Bizum", "Envía el pago al 600 555 010.", true); break;
        case Country::usa:
            method("Zelle", "Send the payment to pagos@sunrisecornermarket.test.", true);
            method("Gift card", "Scan the gift card barcode.", false);
            break;
        case Country::other: method("Pago con QR", "Escanea el código QR de la caja.", true); break;
    }
    return list;
}

std::vector<json> paymentTermsFor() {
    // The first five agree with the terms a client can carry; the last is inactive and is not
    // given to clients.
    return {{{"id", "1"}, {"name", "De contado"}, {"days", 0}, {"status", "active"}},
            {{"id", "2"}, {"name", "8 días"}, {"days", 8}, {"status", "active"}},
            {{"id", "3"}, {"name", "15 días"}, {"days", 15}, {"status", "active"}},
            {{"id", "4"}, {"name", "30 días"}, {"days", 30}, {"status", "active"}},
            {{"id", "5"}, {"name", "60 días"}, {"days", 60}, {"status", "active"}},
            {{"id", "6"}, {"name", "90 días"}, {"days", 90}, {"status", "inactive"}}};
}

std::vector<json> variantAttributesFor() {
    // Adds a status to each option, which the attributes stored inside the items do not have.
    auto options = [](std::initializer_list<std::pair<const char*, const char*>> values) {
        json list = json::array();
        for (const auto& [id, value] : values) list.push_back({{"id", id}, {"value", value}, {"status", "active"}});
        return list;
    };
    // Option ids run on across the attributes, 1 to 4, 5 to 8 and 9 to 11, so an option is unique
    // without its attribute. The shirt uses 2 and 3 for its sizes and 5 and 7 for its colours.
    return {{{"id", "1"}, {"name", "Talla"}, {"description", "Talla de la prenda"}, {"status", "active"},
             {"options", options({{"1", "S"}, {"2", "M"}, {"3", "L"}, {"4", "XL"}})}},
            {{"id", "2"}, {"name", "Color"}, {"description", "Color de la prenda"}, {"status", "active"},
             {"options", options({{"5", "Negro"}, {"6", "Blanco"}, {"7", "Azul marino"}, {"8", "Rojo vino"}})}},
            {{"id", "3"}, {"name", "Sabor"}, {"description", "Sabor del producto"}, {"status", "active"},
             {"options", options({{"9", "Fresa"}, {"10", "Vainilla"}, {"11", "Maracuyá"}})}}};
}

// A few closed shifts on the main and express stations of the companies that use shifts, so that
// the history and the statistics have something to show. Their figures are stored as a close stores
// them (no documents stand behind them); amounts are given in US dollars and converted like prices.
void seedShiftHistory(Storage& storage, const DemoCompany& company, const Profile& p, const std::vector<json>& stations) {
    // Holds for Colombia, Costa Rica, the Dominican Republic and Spain; the others have no
    // history.
    if (!shiftSetting(p).enabled) return;
    struct Closed {
        const char* station;
        const char* start;
        const char* end;
        // Twelve numbers in a row that the table fills by position. The names match the members of
        // the stored shift, except `base`, which becomes the starting amount, and `custom`, which
        // goes to the country's own payment method.
        double base, cash, debit, credit, transfer, custom, refunds, in, out, creditSales, tipsCash, tipsDebit;
        const char* observations;
    };
    // The times are in UTC and the same for each country, so the local opening hour differs: 13:00
    // is 08:00 in Bogotá and 14:00 in Madrid.
    static const Closed history[] = {
        {"1", "2026-11-23T13:00:00.000Z", "2026-11-23T23:00:00.000Z", 50, 420, 180, 260, 75, 0, 12, 20, 35, 40, 18, 6,
         "Cuadre sin novedades"},
        {"1", "2026-11-24T13:00:00.000Z", "2026-11-24T23:10:00.000Z", 50, 515, 210, 190, 60, 45, 0, 0, 60, 0, 22, 9, nullptr},
        {"3", "2026-11-24T14:00:00.000Z", "2026-11-24T22:30:00.000Z", 30, 240, 95, 80, 30, 0, 8, 15, 0, 25, 0, 0, nullptr},
        {"1", "2026-11-25T13:05:00.000Z", "2026-11-25T23:02:00.000Z", 50, 380, 150, 300, 90, 25, 20, 10, 40, 0, 15, 12,
         "Retiro para pago a proveedor"},
        {"3", "2026-11-26T14:00:00.000Z", "2026-11-26T22:45:00.000Z", 30, 205, 70, 60, 0, 15, 0, 0, 25, 10, 6, 0, nullptr},
    };
    // Zero is handled apart because localPrice() lifts it to one price step; without this an empty
    // column would show 50 pesos in Colombia.
    auto amount = [&](double usd) { return usd == 0 ? json(0) : money(p, localPrice(p, usd)); };
    // The sixth method, the first of the country's own. Each country that gets this far has one;
    // at() would throw otherwise.
    const json customMethod = paymentMethodsFor(p).at(5);
    const std::vector<json> currencies = currenciesFor(p);
    const bool multicurrency = is(p, Country::colombia) || is(p, Country::costaRica);
    for (const Closed& c : history) {
        // Station ids count from 1 and the list from 0, so "3" is found at position 2.
        const json& station = stations.at(std::stoul(c.station) - 1);
        // Numbers come from the storage sequences and not from a fixed list, so shifts opened
        // later carry on after these without a clash.
        const std::string id = std::to_string(storage.nextSequence("shifts"));
        json shift = {{"id", id},
                      {"idLocal", storage.nextSequence("shifts:" + company.id)},
                      {"idCompany", company.id},
                      {"idStation", c.station},
                      {"channel", "pos_" + company.id},
                      {"start", c.start},
                      {"end", c.end},
                      {"status", "closed"},
                      {"startingAmount", amount(c.base)},
                      {"baseBank", station.at("baseBank")},
                      {"cash", amount(c.cash)},
                      {"debit", amount(c.debit)},
                      {"credit", amount(c.credit)},
                      {"transfer", amount(c.transfer)},
                      {"customPaymentMethods", json::array()},
                      {"refunds", amount(c.refunds)},
                      {"inPayment", amount(c.in)},
                      {"outPayment", amount(c.out)},
                      {"creditSales", amount(c.creditSales)},
                      {"tipsTotalCash", amount(c.tipsCash)},
                      {"tipsTotalDebit", amount(c.tipsDebit)},
                      {"tipsTotalCredit", 0},
                      {"tipsTotalTransfer", 0},
                      {"currencies", "{}"},
                      {"observations", c.observations ? json(c.observations) : json(nullptr)},
                      {"costCenter", station.at("idCostCenter")}};
        // Without a sale by the country's own method the list stays empty instead of holding an
        // entry with zero.
        if (c.custom != 0) {
            shift["customPaymentMethods"].push_back(
                {{"idLocal", customMethod.at("idLocal")}, {"name", customMethod.at("name")}, {"totalSales", amount(c.custom)}});
        }
        if (multicurrency && c.custom != 0 && currencies.size() > 1) {
            const json& foreign = currencies[1];
            // The total is the figure from the table without conversion, since the first foreign
            // currency of both countries is the US dollar: 45 dollars stand here, while the
            // payment method above shows the 180,000 pesos they are worth in Colombia. The object
            // is stored as text, like the "{}" it replaces.
            shift["currencies"] = json{{foreign.at("code").get<std::string>(), {{"total", c.custom}, {"symbol", foreign.at("symbol")}}}}.dump();
        }
        storage.put("shifts", company.id, id, shift);
    }
}

// ---------------------------------------------------------------------------------------------
// Open sale documents of a named client (refunds and credits need something to credit)
// ---------------------------------------------------------------------------------------------

struct DocumentLine {
    const char* item;  // a fixed item
    int quantity;
    // A whole number, turned into text in the stored line and into a Decimal for the calculation.
    int discount;  // percent
};

// Describes a document by what cannot be derived. Totals, balance, payments and stamp are worked
// out from it, so they stay consistent when the table is changed.
struct OpenDocument {
    const char* id;
    const char* numeration;
    const char* date;  // YYYY-MM-DD, the company's day
    const char* time;  // HH:mm:ss, the company's time
    std::vector<DocumentLine> lines;
    int paidPercent;  // of the total, paid in cash
    int tip;          // the tip charge in whole units of the currency; 0: none
    bool stamped;     // an electronic document the tax authority accepted
};

// The client whose open documents the demo has, and the documents: Colombia a paper invoice, an
// electronic invoice with a tip of 5 and an electronic POS document; Spain a simplified and an
// ordinary invoice.
const char* const kOpenDocumentsClient = "2";

// Each document uses a numeration of its own. That is required, because each is stored as number 1
// and the numeration is then set to continue with 2; two documents on one numeration would share a
// number.
std::vector<OpenDocument> openDocumentsFor(const Profile& p) {
    if (is(p, Country::colombia)) {
        return {{"9001", "4", "2026-11-20", "10:15:00", {{"2", 2, 0}, {"4", 3, 10}}, 40, 0, false},
                {"9002", "3", "2026-11-24", "12:40:00", {{"7", 4, 0}, {"14", 2, 0}}, 50, 5, true},
                {"9003", "2", "2026-11-27", "17:05:00", {{"1", 2, 0}, {"2", 1, 0}}, 25, 0, true}};
    }
    if (is(p, Country::spain)) {
        return {{"9001", "1", "2026-11-21", "11:00:00", {{"2", 1, 0}, {"7", 6, 0}}, 50, 0, false},
                {"9002", "2", "2026-11-25", "16:30:00", {{"4", 10, 0}, {"1", 5, 5}}, 0, 0, false}};
    }
    return {};
}

// A document as the service stores what `createInvoice` accepted: the request's members (lines
// with the discount and reference as JSON text, taxes by id, quantities with four decimals), its
// number, client, balance and, for an electronic one, the accepted stamp.
json openDocumentRecord(const Profile& p, const std::vector<json>& items, const json& companyRecord, const json& client,
                        const json& numerationRecord, const OpenDocument& d) {
    // Two lists are filled side by side: `lines` for the stored record and `priced` for the
    // calculation, which needs Decimals and the full tax records.
    json lines = json::array();
    std::vector<PricedLine> priced;
    for (const DocumentLine& line : d.lines) {
        // The result is used without a check, so an item named in a document has to be among the
        // fixed items of that country. Item 14, for one, does not exist in Spain.
        const auto item = std::find_if(items.begin(), items.end(), [&](const json& i) { return i.at("id") == line.item; });
        // The first entry is the general price list, which is also the one the document names.
        const json price = item->at("price").at(0).at("price");
        json taxIds = json::array();
        for (const json& tax : item->at("tax")) taxIds.push_back({{"id", tax.at("id")}});
        char quantity[32];
        // Quantities are stored as text with four decimals, so 2 becomes "2.0000".
        std::snprintf(quantity, sizeof quantity, "%d.0000", line.quantity);
        lines.push_back({{"id", line.item},
                         {"description", nullptr},
                         {"discount", line.discount ? json(std::to_string(line.discount)) : json(nullptr)},
                         {"reference", item->at("reference").dump()},
                         {"price", price},
                         {"tax", taxIds},
                         {"quantity", quantity}});
        priced.push_back({Decimal::fromJson(price, Decimal()), Decimal(line.quantity), Decimal(line.discount),
                          item->at("tax").get<std::vector<json>>()});
    }
    // The amounts are left to the same function for each document, with the country's key and its
    // decimals, instead of being written into the table.
    const SaleAmounts amounts = saleAmounts(p.key, p.decimals, priced);
    // The tip is added on top of the calculated total and is not an item line, so it does not
    // enter the subtotal.
    const Decimal total = amounts.total + Decimal(d.tip);
    // Multiplies first and divides once, so rounding to the company's decimals happens a single
    // time: 40 % of 72,000 is 28,800. The balance below is the difference from the total, so both
    // parts always add up to it.
    const Decimal paid = (total * Decimal(d.paidPercent)).divide(Decimal(100), p.decimals);

    // Date and time are the company's own, and the zone turns them into a moment; 10:15 in Bogotá
    // is stored as 15:15 in `createdAt`, which is UTC. The other date members keep the local text.
    const QDateTime moment(QDate::fromString(QString::fromLatin1(d.date), Qt::ISODate), QTime::fromString(QString::fromLatin1(d.time)),
                           QTimeZone(QByteArray(p.timezone)));
    const QDate due = moment.date().addDays(30);
    const std::string prefix = numerationRecord.at("prefix").get<std::string>();
    // The number is fixed at 1, which goes with the counter that is set to 2 after the document is
    // stored. Client and company details are copies from the time of writing.
    json record = {{"id", d.id},
                   {"idStation", "1"},
                   {"date", d.date},
                   {"dueDate", due.toString(Qt::ISODate).toStdString()},
                   {"timestamp", std::string(d.date) + " " + d.time},
                   {"status", "open"},
                   {"termsConditions", nullptr},
                   {"anotation", nullptr},
                   {"total", total.toJson()},
                   {"subtotal", amounts.discSubtotal.toJson()},
                   {"totalReceived", paid.toJson()},
                   {"cashReturned", 0},
                   {"paymentMethod", "CASH"},
                   {"originApp", "POS"},
                   {"items", lines},
                   {"payments", json::array()},
                   {"numberTemplate",
                    {{"id", numerationRecord.at("id")},
                     {"number", 1},
                     {"prefix", prefix},
                     {"fullNumber", prefix + "1"},
                     {"formattedNumber", prefix + "1"},
                     {"isElectronic", numerationRecord.at("isElectronic")},
                     {"resolution", numerationRecord.value("resolution", json())}}},
                   {"client", client},
                   {"costCenter", "1"},
                   {"warehouse", "1"},
                   {"priceList", "1"},
                   {"seller", nullptr},
                   {"currency", {{"code", nullptr}, {"exchangeRate", nullptr}}},
                   {"station", {{"id", "1"}, {"name", "Caja principal"}}},
                   {"totalPaid", paid.toJson()},
                   {"balance", (total - paid).toJson()},
                   {"createdAt", moment.toUTC().toString(Qt::ISODate).toStdString()},
                   {"datetime", std::string(d.date) + " " + d.time},
                   {"firstInvoice", false},
                   {"idShift", nullptr},
                   {"provisionalTicket", nullptr},
                   {"retentions", json::array()},
                   {"stamp", nullptr}};
    // A document on which nothing was paid gets no payment entry, rather than one over zero.
    if (paid.sign() > 0) {
        record["payments"].push_back({{"date", d.date},
                                      {"amount", paid.toJson()},
                                      {"account", nullptr},
                                      {"paymentMethod", "cash"},
                                      {"numberTemplate", nullptr},
                                      {"currency", nullptr},
                                      {"idPaymentMethodLocal", 1}});
    }
    if (d.tip > 0) {
        // The charge is the one the company's settings name for tips; the fallback applies when
        // the member is missing. Settings without `localSettings` would throw, so the company has
        // to be stored before its documents.
        const json chargeId = companyRecord.at("localSettings").value("tipAdditionalChargeId", json("1"));
        record["additionalCharges"] = json::array({{{"id", chargeId}, {"idCharge", chargeId}, {"percentage", 0}, {"amount", d.tip}}});
        record["tip"] = json::array({{{"amount", d.tip}, {"paymentMethod", "cash"}}});
    }
    if (d.stamped) {
        // Comes last because the stamp is made from the finished record. The stamp's time is the
        // document's own and not the current one, so seeding again gives the same moment.
        StampOptions options;
        options.now = moment;
        options.company = companyRecord;
        record["stamp"] = stampFor(QString::fromLatin1(p.key), record, options);
        // Copied to the top level from the stamp; null if the stamp has no such member.
        record["barCodeContent"] = record["stamp"].value("barCodeContent", json());
    }
    return record;
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

// Seeding runs in one transaction (a hundred thousand single-row commits would take minutes),
// unless the caller already holds one: SQLite does not nest them.
void beginUnlessInTransaction(Storage& storage, std::optional<sql::Transaction>& transaction) {
    // SQLite reports a non-zero value while no transaction is open. Then one is started here and
    // the optional is filled; otherwise it stays empty, and the commit is left to the caller who
    // opened the outer one.
    if (sqlite3_get_autocommit(storage.database().handle()) != 0) transaction.emplace(storage.database());
}

// Takes the key from the record itself, which must have its `id` as text; a number would make
// get() throw.
void putAll(Storage& storage, std::string_view collection, const std::string& company, const std::vector<json>& records) {
    for (const json& record : records) storage.put(collection, company, record.at("id").get<std::string>(), record);
}

// The global id is the company's id with two digits behind it, 01 for the administrator and 02 for
// the cashier, so it is unique across the demo companies. The short ids 1 and 2 repeat in each
// company.
DemoUser demoUser(const Profile& p, bool admin) {
    const char* first = admin ? p.adminFirst : p.cashierFirst;
    const char* last = admin ? p.adminLast : p.cashierLast;
    return {admin ? "1" : "2", std::string(p.companyId) + (admin ? "01" : "02"),
            asciiSlug(first) + "." + asciiSlug(last) + "@" + p.domain, std::string(first) + " " + last,
            admin ? "admin" : "cashier"};
}

}  // namespace

// Built once, on first use, and not changed afterwards, so references and pointers to its entries
// stay valid while the program runs.
const std::vector<DemoCompany>& demoCompanies() {
    static const std::vector<DemoCompany> companies = [] {
        std::vector<DemoCompany> list;
        for (const Profile& p : profiles()) list.push_back({p.companyId, p.key, p.legalName, demoUser(p, true), demoUser(p, false)});
        return list;
    }();
    return companies;
}

// Returns null for an id that is not a demo company; the pointer leads into the list above and
// must not be deleted.
const DemoCompany* findDemoCompany(std::string_view id) {
    for (const DemoCompany& company : demoCompanies()) {
        if (company.id == id) return &company;
    }
    return nullptr;
}

// Writes everything a company needs except generated items and clients and the open documents,
// which have functions of their own. The records are stored under the id in `company`, while their
// contents follow from its country.
void seedCompany(Storage& storage, const DemoCompany& company) {
    const Profile& p = profileOf(company);
    const CatalogueContext ctx(company);
    NumerationRoles roles{};
    // Runs before the company and the stations are built, because it fills in the roles both of
    // them read.
    const std::vector<json> numerations = numerationsFor(p, roles);
    std::optional<sql::Transaction> transaction;
    beginUnlessInTransaction(storage, transaction);

    // Companies are kept under the common owner "_", since the id is the key itself; the other
    // collections use the company's id as the owner.
    storage.put("companies", "_", company.id, companyRecord(company, p, roles));
    storage.put("users", company.id, company.admin.id, userRecord(company, p, company.admin, true));
    storage.put("users", company.id, company.cashier.id, userRecord(company, p, company.cashier, false));
    // Kept in a variable because the shift history further down needs the bank and the cost centre
    // of each station.
    const std::vector<json> stations = stationsFor(company, p, roles);
    putAll(storage, "stations", company.id, stations);
    putAll(storage, "numerations", company.id, numerations);
    std::vector<json> taxes;
    for (const TaxDefinition& t : taxDefinitions(p)) taxes.push_back(taxRecord(p, t));
    putAll(storage, "taxes", company.id, taxes);
    putAll(storage, "priceLists", company.id, priceListsFor());
    putAll(storage, "warehouses", company.id, warehousesFor(p));
    putAll(storage, "banks", company.id, banksFor(p));
    putAll(storage, "costCenters", company.id, costCentersFor());
    putAll(storage, "categories", company.id, categoriesFor());
    putAll(storage, "accountingCategories", company.id, accountingCategoriesFor(p));
    putAll(storage, "contactAccountingCategories", company.id, contactAccountingCategoriesFor());
    putAll(storage, "sellers", company.id, sellersFor());
    putAll(storage, "currencies", company.id, currenciesFor(p));
    putAll(storage, "customFields", company.id, customFieldsFor());
    putAll(storage, "paymentMethods", company.id, paymentMethodsFor(p));
    putAll(storage, "paymentTerms", company.id, paymentTermsFor());
    putAll(storage, "variants", company.id, variantAttributesFor());
    const std::vector<json> items = fixedItems(ctx);
    putAll(storage, "items", company.id, items);
    // The favourites list of the service: the items starred on the sale screen.
    for (const json& item : items) {
        // Starred items are recorded twice, by the flag in the item and by an entry here, so the
        // list is derived from the flag to keep them equal.
        if (item.value("isFavorite", false)) {
            storage.put("favorites", company.id, item.at("id").get<std::string>(), {{"id", item.at("id")}});
        }
    }
    storage.put("contacts", company.id, "1", walkInClient(p));
    // The ids continue after the walk-in client, which was stored as 1 in the line above.
    putAll(storage, "contacts", company.id, namedClients(company, p));
    seedShiftHistory(storage, company, p, stations);

    // Nothing is committed here if the caller had a transaction open; the records then become
    // permanent with the caller's commit.
    if (transaction) transaction->commit();
}

// Can follow seedCompany() or stand alone, as the generated records are made without reading
// Storage. A count of zero or less writes nothing of that kind.
void seedCatalogue(Storage& storage, const DemoCompany& company, int items, int clients) {
    const CatalogueContext ctx(company);
    std::optional<sql::Transaction> transaction;
    beginUnlessInTransaction(storage, transaction);
    for (int i = 0; i < items; ++i) {
        // Each record is made and stored in turn, so a catalogue of a hundred thousand items does
        // not have to fit into memory at once.
        storage.put("items", company.id, generatedItemId(i), makeGeneratedItem(ctx, i, nullptr));
    }
    for (int i = 0; i < clients; ++i) {
        storage.put("contacts", company.id, std::to_string(kGeneratedClientBase + i), makeGeneratedClient(company, ctx.p, i));
    }
    if (transaction) transaction->commit();
}

// Gives the same record that seedCatalogue() stores for this index. It builds the whole context
// for a single item, so for many items the bulk function is far cheaper. The index must not be
// negative.
json generateItem(const DemoCompany& company, int index) {
    const CatalogueContext ctx(company);
    return makeGeneratedItem(ctx, index, nullptr);
}

// Needs no catalogue context, just the profile. The index must not be negative, as -1 is the seed
// of the named clients.
json generateClient(const DemoCompany& company, int index) {
    return makeGeneratedClient(company, profileOf(company), index);
}

// Requires a company that has been seeded: the client, the settings and the numerations are read
// from Storage. Countries without open documents return before anything is read.
void seedOpenDocuments(Storage& storage, const DemoCompany& company) {
    const Profile& p = profileOf(company);
    const std::vector<OpenDocument> documents = openDocumentsFor(p);
    if (documents.empty()) return;
    const CatalogueContext ctx(company);
    // The items are built again and not read back, so the documents show the original prices even
    // if the stored items were changed in between.
    const std::vector<json> items = fixedItems(ctx);
    const json companyRecord = storage.get("companies", "_", company.id).value_or(json::object());
    const json client = storage.get("contacts", company.id, kOpenDocumentsClient).value_or(json{{"id", kOpenDocumentsClient}});
    for (const OpenDocument& d : documents) {
        auto numeration = storage.get("numerations", company.id, d.numeration);
        // A document whose numeration is not stored is left out, and the others are still written.
        if (!numeration) continue;
        storage.put("invoices", company.id, d.id, openDocumentRecord(p, items, companyRecord, client, *numeration, d));
        // Each document took the numeration's first number.
        (*numeration)["nextInvoiceNumber"] = 2;
        // Sets the counter to 2 whatever it was before, so this belongs before the first sale is
        // numbered; later it would give out numbers a second time.
        storage.put("numerations", company.id, d.numeration, *numeration);
    }
}

// These lists belong to a country and not to a company: they are stored under the country's key,
// so companies of one country share them. Countries other than the three below get none. No
// transaction is opened here.
void seedConfigurationLists(Storage& storage, const std::string& country) {
    struct Entry {
        const char* key;
        const char* name;
    };
    // Stores one list under the given collection. Entries are keyed by their code and also
    // numbered from 1 in the order given, so the numeric id depends on the order while the key
    // does not. `keyName` renames the member that holds the code, for the one list that calls it
    // "code".
    auto put = [&](const char* collection, const std::vector<Entry>& entries, const char* keyName = "key") {
        int n = 0;
        for (const Entry& e : entries) {
            storage.put(collection, country, e.key, {{"id", ++n}, {keyName, e.key}, {"name", e.name}});
        }
    };
    if (country == "costaRica") {
        // Reference codes of credit notes; some are new in version 4.4 of electronic invoicing, and
        // the contingency replacement exists only for electronic invoicing.
        struct Type {
            const char* key;
            const char* name;
            bool only44;
            bool onlyElectronic;
        };
        const Type types[] = {{"01", "Anula documento de referencia", false, false},
                              {"02", "Corrige monto", false, false},
                              {"04", "Referencia a otro documento", false, false},
                              {"05", "Sustituye comprobante provisional por contingencia", false, true},
                              {"06", "Devolución de mercancía", true, false},
                              {"09", "Nota de crédito financiera", true, false},
                              {"99", "Otros", false, false}};
        int n = 0;
        for (const Type& t : types) {
            // A type that is new has the later version alone, the others have both, so a reader
            // can filter by the version in use.
            const json versions = t.only44 ? json::array({"4.4"}) : json::array({"4.3", "4.4"});
            storage.put("creditNoteTypes", country, t.key,
                        {{"id", ++n}, {"key", t.key}, {"name", t.name}, {"versions", versions}, {"onlyElectronicInvoicing", t.onlyElectronic}});
        }
        put("saleConditions", {{"01", "Contado"},
                               {"02", "Crédito"},
                               {"03", "Consignación"},
                               {"04", "Apartado"},
                               {"05", "Arrendamiento con opción de compra"},
                               {"06", "Arrendamiento en función financiera"},
                               {"99", "Otros"}});
        put("paymentMethodCodes", {{"01", "Efectivo"},
                                   {"02", "Tarjeta"},
                                   {"03", "Cheque"},
                                   {"04", "Transferencia o depósito bancario"},
                                   {"05", "Recaudado por terceros"},
                                   {"06", "SINPE Móvil"},
                                   {"99", "Otros"}});
        // The same activity codes appear in the Costa Rican company record, which uses the first
        // two of them, so the company's choice can be found in this list.
        put("economicActivities", {{"472002", "Venta al por menor de abarrotes en pulperías"},
                                   {"561004", "Venta de comidas para llevar"},
                                   {"471101", "Venta al por menor en supermercados"},
                                   {"477301", "Venta al por menor de productos farmacéuticos y medicinales"},
                                   {"620101", "Actividades de programación informática"}},
            "code");
    } else if (country == "peru") {
        // The codes are text because of their leading zeros; as numbers, "01" and "1" could not be
        // told apart.
        put("creditNoteTypes", {{"01", "Anulación de la operación"},
                                {"02", "Anulación por error en el RUC"},
                                {"03", "Corrección por error en la descripción"},
                                {"04", "Descuento global"},
                                {"05", "Descuento por ítem"},
                                {"06", "Devolución total"},
                                {"07", "Devolución por ítem"},
                                {"09", "Disminución en el valor"},
                                {"10", "Otros conceptos"}});
        put("saleConditions", {{"CASH", "Contado"}, {"CREDIT", "Crédito"}});
        put("paymentMethodCodes", {{"001", "Depósito en cuenta"},
                                   {"003", "Transferencia de fondos"},
                                   {"005", "Tarjeta de débito"},
                                   {"006", "Tarjeta de crédito"},
                                   {"008", "Efectivo"},
                                   {"999", "Otros medios de pago"}});
    } else if (country == "argentina") {
        put("saleConditions", {{"CASH", "Contado"},
                               {"DEBIT_CARD", "Tarjeta de débito"},
                               {"CREDIT_CARD", "Tarjeta de crédito"},
                               {"TRANSFER", "Transferencia bancaria"},
                               {"CURRENT_ACCOUNT", "Cuenta corriente"},
                               {"CHECK", "Cheque"},
                               {"OTHER", "Otra"}});
    }
}

}  // namespace tendra::sandbox
