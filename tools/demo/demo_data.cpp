/*
 * Makes demo data that is the same on each run: customers, appointments, visit notes and, for a
 * whole demo drive, settings and small programs to start. A customer is computed from its index
 * alone, through draw() and the word lists, so the customer table and the notes files agree
 * without passing data between them. initDataFolder() creates the default tables and fills those
 * it has just made; initDemoDrive() builds on it and adds the folders around it. What was already
 * there is kept, and both return an InitReport of what was created and what was skipped.
 */
#include "demo/demo_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/notes_file.h"
#include "table/text.h"

namespace demo {
namespace {

// splitmix64: a fixed, well-mixed value per (customer, purpose), so every
// customer can be made on its own without running a generator from the start.
uint64_t mix(uint64_t x) {
    // The sums and products are meant to wrap at 64 bits, which unsigned arithmetic defines.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The purpose takes the low 8 bits and must stay below 256, or it would run into the index:
// customer 3 with purpose 2 gives 3 * 256 + 2 = 770. A new field should take an unused purpose
// number, since sharing one ties two fields together and renumbering changes the existing demo
// data.
uint64_t draw(uint32_t index, uint32_t purpose) {
    return mix((static_cast<uint64_t>(index) << 8) | purpose);
}

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, uint64_t r) {
    // Callers pass differently shifted copies of one draw, so that picks from several lists do not
    // move in step.
    return list[r % N];
}

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna", "Ben", "Carla", "David", "Emma", "Frank", "Grace", "Henri",
    "Irene", "Jack", "Karen", "Liam", "Maria", "Noah", "Olivia", "Paul",
    "Renée", "José", "Zoë", "Jürgen", "Siobhan", "Tom", "Ursula", "Victor"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Smith", "Brown", "Tremblay", "Martin", "Roy", "Wilson", "MacDonald", "Gagnon",
    "Lee", "Taylor", "Campbell", "Anderson", "Côté", "Bouchard", "Müller", "Núñez",
    "O'Brien", "Leblanc", "Young", "Walker", "Clark", "Lane", "Scott", "Green"};
constexpr std::array<std::string_view, 12> kBusinessFirst = {
    "Lakeside", "Northern", "Maple", "Harbour", "Riverside", "Summit",
    "Old Mill", "Pine Ridge", "Bayview", "Golden", "Cedar", "Crystal"};
constexpr std::array<std::string_view, 12> kBusinessLast = {
    "Bakery", "Plumbing", "Dental", "Motors", "Café", "Florist",
    "Hardware", "Laundry", "Pharmacy", "Books", "Fitness", "Deli"};
constexpr std::array<std::string_view, 16> kStreetNames = {
    "Maple", "King", "Queen", "Main", "Church", "Elm", "Park", "Victoria",
    "Rue Saint-Denis", "Wellington", "Lakeshore", "Bay", "Spruce", "Water", "Hill", "Oak"};
constexpr std::array<std::string_view, 6> kStreetKinds = {"Street", "Avenue", "Road",
                                                          "Drive", "Crescent", "Lane"};

// The views point at string literals, which live as long as the program, so copies of them stay
// valid. Letter and area code belong to the city beside them, which keeps address and phone number
// consistent.
struct Place {
    std::string_view city, province, postalLetter, areaCode;
};
constexpr std::array<Place, 12> kPlaces = {{
    {"Ottawa", "Ontario", "K", "613"},
    {"Toronto", "Ontario", "M", "416"},
    {"Montréal", "Québec", "H", "514"},
    {"Québec", "Québec", "G", "418"},
    {"Halifax", "Nova Scotia", "B", "902"},
    {"Fredericton", "New Brunswick", "E", "506"},
    {"Charlottetown", "Prince Edward Island", "C", "902"},
    {"St. John's", "Newfoundland and Labrador", "A", "709"},
    {"Winnipeg", "Manitoba", "R", "204"},
    {"Regina", "Saskatchewan", "S", "306"},
    {"Calgary", "Alberta", "T", "403"},
    {"Vancouver", "British Columbia", "V", "604"},
}};

// The carriage return separates the lines within a memo.
constexpr std::array<std::string_view, 6> kMemos = {
    "Gate code 4411.\rDog in the back yard.",
    "Prefers morning visits.",
    "Pays by cheque.\rAsk for Maria at the front desk.\rParking behind the building.",
    "Annual contract, renews in March.",
    "Key is with the neighbour at number 12.",
    "Call before coming; the buzzer does not work."};

// Keeps the lowest `count` digits and pads with zeros on the left: digits(42, 4) is "0042" and
// digits(12345, 4) is "2345".
std::string digits(uint64_t value, int count) {
    std::string out(static_cast<std::size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out;
}

// Letters Canadian postal codes use.
constexpr std::string_view kPostalLetters = "ABCEGHJKLMNPRSTVWXYZ";

// Builds letter, digit, letter, space, digit, letter, digit, with the first letter taken from the
// place. For Ottawa and r = 1000: 1000 % 10 is 0, 1000 >> 4 is 62 and 62 % 20 picks C, 1000 >> 9
// is 1, and the larger shifts leave 0, which gives "K0C 1A0".
std::string postalCode(const Place& place, uint64_t r) {
    auto letter = [](uint64_t v) { return kPostalLetters[v % kPostalLetters.size()]; };
    std::string code(place.postalLetter);
    code += static_cast<char>('0' + r % 10);
    code += letter(r >> 4);
    code += ' ';
    code += static_cast<char>('0' + (r >> 9) % 10);
    code += letter(r >> 13);
    code += static_cast<char>('0' + (r >> 18) % 10);
    return code;
}

std::string phone(const Place& place, uint64_t r) {
    // The padding keeps the number at four digits: r = 120042 in Ottawa gives "(613) 555-0042".
    return "(" + std::string(place.areaCode) + ") 555-" + digits(r % 10000, 4);
}

std::string emailFor(std::string_view name, uint32_t index) {
    std::string local;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u) && u < 0x80) local += static_cast<char>(std::tolower(u));
        else if (c == ' ' && !local.empty() && local.back() != '.') local += '.';
    }
    while (!local.empty() && local.back() == '.') local.pop_back();
    // A name without a single ASCII letter gives no address instead of a bare number.
    if (local.empty()) return {};
    return local + std::to_string(index % 100) + "@example.com";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Touches ASCII capitals only. The bytes of a multi-byte UTF-8 character are all 0x80 or
        // above, so accented letters come through whole.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string generatedName(uint32_t index) {
    uint64_t r = draw(index, 1);
    // Out of 20 values, one gives a blank name, three a business and the other sixteen a person.
    switch (r % 20) {
        case 0:
            return {};  // a card whose name was never filled in
        case 1: case 2: case 3:
            return std::string(pick(kBusinessFirst, r >> 8)) + " " +
                   std::string(pick(kBusinessLast, r >> 16));
        default:
            break;
    }
    std::string name = std::string(pick(kFirstNames, r >> 8)) + " " +
                       std::string(pick(kLastNames, r >> 16));
    // Of the twelve variants for a person, one is all lower case, one all upper case and one the
    // surname alone; nine keep the name as it is. Higher bits are used here so that the variant
    // does not follow from the names picked.
    switch ((r >> 24) % 12) {
        case 0: return lower(name);
        case 1: return table::text::upper(name);
        case 2: return std::string(pick(kLastNames, r >> 16));  // surname only
        default: return name;
    }
}

// The first customers are fixed so a small demo shows the interesting cases:
// two businesses sharing a notes file, a UTF-8 name, names that differ only in
// case or length, a blank name and a short one.
struct FixedCustomer {
    std::string_view name, phone1;
};
// The position is the customer's index, so these are customers 0 to 7. The demo appointments
// mention several of them by name, and writeDemoNotes() covers the same eight.
constexpr std::array<FixedCustomer, 8> kFixedCustomers = {{
    {"Lakeside Bakery", "555 0100"},
    {"Lake Street Deli", "555 0100"},
    {"Zoë Lane", "(613) 555-0199"},
    {"Smith", "(416) 555-0142"},
    {"Smithers", "(416) 555-0177"},
    {"smith", "(902) 555-0110"},
    {"", "(204) 555-0123"},
    {"Ace", ""},
}};

}  // namespace

// Depends on nothing but the index, so a later call with the same index gives the same customer.
// writeDemoNotes() relies on this to find the names and phone numbers already written to the
// table.
DemoCustomer demoCustomer(uint32_t index) {
    DemoCustomer c;
    const Place& place = kPlaces[draw(index, 2) % kPlaces.size()];
    uint64_t r = draw(index, 3);
    c.name = index < kFixedCustomers.size() ? std::string(kFixedCustomers[index].name)
                                            : generatedName(index);
    // House numbers run from 1 to 2400. The street name and kind come from higher bits of the same
    // draw.
    c.street = std::to_string(1 + r % 2400) + " " + std::string(pick(kStreetNames, r >> 12)) +
               " " + std::string(pick(kStreetKinds, r >> 20));
    // One value in seven gets an apartment, numbered 1 to 30.
    if ((r >> 28) % 7 == 0) c.street += ", Apt " + std::to_string(1 + (r >> 32) % 30);
    c.city = place.city;
    c.province = place.province;
    c.postalCode = postalCode(place, draw(index, 4));
    c.phone1 = index < kFixedCustomers.size() ? std::string(kFixedCustomers[index].phone1)
                                              : phone(place, draw(index, 5));
    if (draw(index, 6) % 3 == 0) c.phone2 = phone(place, draw(index, 7));
    // About a quarter are left without an address, and so is a customer whose name gives none. The
    // name must be set before this line.
    if (draw(index, 8) % 4 != 0) c.email = emailFor(c.name, index);
    // Customers 3, 53, 103 and so on carry a memo, taking the texts in turn: 53 / 50 = 1 gives the
    // second, and 303 / 50 = 6 wraps round to the first.
    if (index % 50 == 3) c.memo = std::string(kMemos[(index / 50) % kMemos.size()]);
    // Every sixth customer, from 0 on, has a separate mailing address, its place drawn apart from
    // the street address and so often in another province.
    if (index % 6 == 0) {
        const Place& mail = kPlaces[draw(index, 9) % kPlaces.size()];
        // Customer 6 is both a multiple of 6 and the fixed customer without a name, so even a
        // small demo shows this case.
        c.mailName = c.name.empty() ? std::string("Accounts Payable") : c.name;
        c.mailStreet = "PO Box " + std::to_string(100 + draw(index, 10) % 9000);
        c.mailCity = mail.city;
        c.mailProvince = mail.province;
        c.mailPostal = postalCode(mail, draw(index, 11));
    }
    return c;
}

// Adds `count` customers to the end of an existing table. Nothing is looked up first, so a second
// call would add the same customers again; initDataFolder() calls it only for a table it has just
// created.
void appendDemoCustomers(const std::string& path, uint32_t count) {
    auto dbf = table::Dbf::open(path);
    struct Column {
        int index;
        // A pointer to member ties a column to the DemoCustomer field that fills it, so one loop
        // serves all the columns.
        std::string DemoCustomer::*member;
    };
    const std::array<std::pair<std::string_view, std::string DemoCustomer::*>, 14> names = {{
        {"NAME", &DemoCustomer::name},         {"STREET", &DemoCustomer::street},
        {"CITY", &DemoCustomer::city},         {"PROVINCE", &DemoCustomer::province},
        {"POSTALCODE", &DemoCustomer::postalCode}, {"PHONE1", &DemoCustomer::phone1},
        {"PHONE2", &DemoCustomer::phone2},     {"EMAIL", &DemoCustomer::email},
        {"MEMO", &DemoCustomer::memo},         {"M_NAME", &DemoCustomer::mailName},
        {"M_STREET", &DemoCustomer::mailStreet}, {"M_CITY", &DemoCustomer::mailCity},
        {"M_PROVINCE", &DemoCustomer::mailProvince}, {"M_POSTAL", &DemoCustomer::mailPostal},
    }};
    std::vector<Column> columns;
    for (const auto& [name, member] : names) {
        int index = dbf->fieldIndex(name);
        // The columns are matched once, before the records. One that the table lacks, or that
        // holds neither characters nor a memo, is left out rather than treated as an error.
        if (index < 0) continue;
        table::FieldType type = dbf->fields()[static_cast<std::size_t>(index)].type;
        if (type != table::FieldType::Character && type != table::FieldType::Memo) continue;
        columns.push_back({index, member});
    }
    const std::string blank = dbf->blankRecord();
    std::string record;
    for (uint32_t i = 0; i < count; ++i) {
        DemoCustomer customer = demoCustomer(i);
        // Starts again from the blank record, or values of the customer before would remain in
        // fields this one leaves empty.
        record = blank;
        for (const Column& column : columns) {
            const std::string& value = customer.*column.member;
            if (value.empty()) continue;
            dbf->setFieldValue(record, static_cast<std::size_t>(column.index), table::Value(value));
        }
        dbf->append(record);
    }
}

void appendDemoAppointments(const std::string& path) {
    struct Appointment {
        table::Date date;
        std::string_view time, note;
    };
    // Chosen to show two appointments on one day, a day with neither time nor note, and notes of
    // several lines.
    const std::array<Appointment, 8> appointments = {{
        {{2025, 3, 3}, "9:00 AM", "Lakeside Bakery: oven service."},
        {{2025, 3, 3}, "1:30 PM", "Zoë Lane\rFurnace check, bring filters."},
        {{2025, 3, 4}, "10:00 AM", "Smith: annual inspection."},
        {{2025, 3, 5}, "", ""},
        {{2025, 3, 7}, "8:15 AM", "Smithers\rQuote for new water heater.\rCall first."},
        {{2025, 3, 10}, "11:00 AM", "Lake Street Deli: fridge compressor."},
        {{2025, 3, 12}, "3:00 PM", "Ace: follow-up."},
        {{2025, 4, 1}, "9:30 AM", "Inventory day, no calls."},
    }};
    auto dbf = table::Dbf::open(path);
    int dateField = dbf->fieldIndex("APTDATE");
    int timeField = dbf->fieldIndex("APTTIME");
    int noteField = dbf->fieldIndex("APTNOTE");
    const std::string blank = dbf->blankRecord();
    for (const Appointment& a : appointments) {
        std::string record = blank;
        auto put = [&](int field, table::Value value) {
            if (field < 0) return;
            auto type = dbf->fields()[static_cast<std::size_t>(field)].type;
            bool isDate = std::holds_alternative<table::Date>(value);
            // A date goes only into a date field and text only into a field of another type; a
            // mismatch is passed over, and the rest of the record is still written.
            if (isDate != (type == table::FieldType::Date)) return;
            dbf->setFieldValue(record, static_cast<std::size_t>(field), value);
        };
        put(dateField, a.date);
        // An appointment without a time or note keeps those fields blank; its date alone still
        // makes a record.
        if (!a.time.empty()) put(timeField, std::string(a.time));
        if (!a.note.empty()) put(noteField, std::string(a.note));
        dbf->append(record);
    }
}

// Writes a notes file for each of the first customers, with the structure copied from the template
// table. Returns the names of the files it made, relative to `dir`, for the caller's report.
std::vector<std::string> writeDemoNotes(const std::string& dir, const std::string& templatePath,
                                        uint32_t count) {
    constexpr uint32_t kCustomersWithNotes = 8;
    constexpr std::array<std::string_view, 5> kNotes = {
        "Replaced the thermostat.",
        "Checked the furnace.\rFilter was dirty; replaced it.",
        "Customer asked for a quote on a new boiler.",
        "Leak under the kitchen sink.\rTightened the trap.\rCome back in two weeks.",
        "No one home; left a card."};
    std::vector<std::string> created;
    auto notesTemplate = table::Dbf::open(templatePath);
    // A demo of fewer than eight customers gets notes only for those it has.
    for (uint32_t i = 0; i < std::min(count, kCustomersWithNotes); ++i) {
        DemoCustomer customer = demoCustomer(i);
        std::string fileName = table::notesFileName(customer.name, customer.phone1);
        std::string path = (std::filesystem::path(dir) / fileName).string();
        // Passing over an existing file also means that customers whose name and phone lead to the
        // same file share one set of notes, written for the first of them.
        if (std::filesystem::exists(path)) continue;  // shared by an earlier customer, or kept
        notesTemplate->copyStructure(path);
        created.push_back(fileName);

        auto notes = table::Dbf::open(path);
        int dateField = notes->fieldIndex("VDATE");
        int noteField = notes->fieldIndex("VNOTE");
        // The template's structure is not taken for granted: a missing or differently typed field
        // stays blank, and the records are appended all the same.
        bool dateOk = dateField >= 0 &&
                      notes->fields()[static_cast<std::size_t>(dateField)].type ==
                          table::FieldType::Date;
        bool noteOk = false;
        if (noteField >= 0) {
            auto type = notes->fields()[static_cast<std::size_t>(noteField)].type;
            noteOk = type == table::FieldType::Character || type == table::FieldType::Memo;
        }
        const std::string blank = notes->blankRecord();
        // Two to four notes: customer 0 gets 2, customer 1 gets 3, customer 2 gets 4, then the
        // cycle starts again.
        uint32_t noteCount = 2 + i % 3;
        for (uint32_t n = 0; n < noteCount; ++n) {
            std::string record = blank;
            if (dateOk) {
                // Days stay within 1 to 28, so the date exists in any month. Customer 0's second
                // note (n = 1) falls on 2024-04-12. The month wraps round, so records need not be
                // in date order: customer 7 gets August 22, November 5 and February 16.
                table::Date date{2024, static_cast<int>(1 + (i + 3 * n) % 12),
                                 static_cast<int>(1 + (7 * i + 11 * n) % 28)};
                notes->setFieldValue(record, static_cast<std::size_t>(dateField), date);
            }
            if (noteOk) {
                // The starting text shifts with the customer, so neighbouring customers do not
                // open with the same note.
                notes->setFieldValue(record, static_cast<std::size_t>(noteField),
                                     std::string(kNotes[(i + n) % kNotes.size()]));
            }
            notes->append(record);
        }
    }
    return created;
}

// Prepares `dir` as a data folder. Without a demoCount the tables stay as createDefaultTables()
// made them; a count of 0 adds no customers or notes but still fills the appointments.
InitReport initDataFolder(const std::string& dir, std::optional<uint32_t> demoCount) {
    std::filesystem::create_directories(dir);
    // Must come before createDefaultTables(), which is given no path of its own.
    sys::setDefault(dir);
    InitReport report;
    report.created = table::createDefaultTables();
    if (!demoCount) return report;

    // The report of what was just created is the test for whether a table may be filled. A second
    // run finds nothing new there and so adds no demo records to tables already in use.
    auto made = [&](std::string_view name) {
        return std::find(report.created.begin(), report.created.end(), name) !=
               report.created.end();
    };
    auto pathOf = [&](std::string_view name) {
        return (std::filesystem::path(dir) / std::string(name)).string();
    };
    if (made("customers.dbf")) {
        appendDemoCustomers(pathOf("customers.dbf"), *demoCount);
        // note_struc.dbf serves as the pattern for the notes files. The names returned join the
        // report as if the tables and notes had been made in one step.
        std::vector<std::string> notes =
            writeDemoNotes(dir, pathOf("note_struc.dbf"), *demoCount);
        report.created.insert(report.created.end(), notes.begin(), notes.end());
    } else {
        report.skipped.push_back("customers.dbf was there already: no demo customers or notes");
    }
    // Judged apart from the customers, so a folder that lacks only one of the two tables still
    // gets the demo records for that one.
    if (made("appt.dbf")) {
        appendDemoAppointments(pathOf("appt.dbf"));
    } else {
        report.skipped.push_back("appt.dbf was there already: no demo appointments");
    }
    return report;
}

namespace {

// A small program to put in a companion's folder: the folder is relative to the drive's root, and
// the purpose appears only in the script's comment.
struct StandIn {
    std::string_view folder, program, purpose;
};

constexpr std::array<StandIn, 2> kStandIns = {{
    {"companions/horalog", "horalog.exe", "work-hours"},
    {"companions/nummulo", "nummulo.exe", "coin-counter"},
}};

// The settings record of the demo: the transfer folder under drive c, one
// companion folder with a trailing separator and one without, and one whose
// folder holds no program.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDemoSettings = {{
    {"CUSTPATH", "transfer"},
    {"WORKHOURS", "c:\\companions\\horalog\\"},
    {"COINCOUNT", "c:\\companions\\nummulo"},
    {"CASHREGIST", "c:\\companions\\arcamat\\"},
}};

// Returns a shell script in spite of the .exe name. The log takes the program's name up to the
// first dot, so "horalog.exe" writes "horalog.log".
std::string standInScript(const StandIn& standIn) {
    // Program and log names go into the script unquoted, so they must hold no spaces or characters
    // special to the shell. The log's path is relative and thus follows the folder the script is
    // started in.
    const std::string program(standIn.program);
    const std::string log = program.substr(0, program.find('.')) + ".log";
    return "#!/bin/sh\n"
           "# Stand-in for the " + std::string(standIn.purpose) + " program " + program +
           ": notes each start in\n"
           "# " + log + " beside it, then keeps Orrindel waiting for two seconds.\n"
           "echo \"$(date '+%Y-%m-%d %H:%M:%S') " + program + " started in $(pwd)\" >> " + log +
           "\n"
           "sleep 2\n";
}

// Changes the first record of the company table by reading it, setting the demo's fields and
// writing it back, so the other fields keep their values. A table without records is left alone,
// and so is a setting whose field does not exist.
void writeSettings(const std::string& companyPath) {
    auto company = table::Dbf::open(companyPath);
    if (company->recordCount() == 0) return;
    std::string record;
    company->readRecord(1, record);
    for (const auto& [field, value] : kDemoSettings) {
        const int index = company->fieldIndex(field);
        if (index < 0) continue;
        company->setFieldValue(record, static_cast<std::size_t>(index), std::string(value));
    }
    company->writeRecord(1, record);
}

}  // namespace

InitReport initDemoDrive(const std::string& drive, uint32_t count) {
    namespace fs = std::filesystem;
    const fs::path root(drive);
    // The data folder comes first, since the steps below read its report to see what is new.
    InitReport report = initDataFolder((root / "orrindel_app").string(), count);
    // Puts the names relative to the drive, like the ones added later. The search for company.dbf
    // just below looks for the prefixed form, so this must run before it.
    for (std::string& name : report.created) name = "orrindel_app/" + name;
    const bool newSettings =
        std::find(report.created.begin(), report.created.end(), "orrindel_app/company.dbf") !=
        report.created.end();
    // Settings are written only into a table made by this run, so a repeated run keeps what a user
    // has changed since.
    if (newSettings) {
        writeSettings((root / "orrindel_app/company.dbf").string());
    } else {
        report.skipped.push_back("orrindel_app/company.dbf was there already: settings left alone");
    }

    fs::create_directories(root / "hmg");
    if (!fs::exists(root / "hmg/customers.dbf")) {
        // Takes its fields from the first entry of defaultTables(), so its layout depends on the
        // order of that list. The table is created without records.
        table::Dbf::create((root / "hmg/customers.dbf").string(), table::defaultTables()[0].fields);
        report.created.push_back("hmg/customers.dbf");
    }
    for (const char* folder : {"transfer", "companions/arcamat"}) {
        // create_directories() returns true only when it made a folder, so one that was already
        // there is not reported as created.
        if (fs::create_directories(root / folder)) report.created.push_back(std::string(folder) + "/");
    }
    for (const StandIn& standIn : kStandIns) {
        const fs::path folder = root / standIn.folder;
        const fs::path program = folder / standIn.program;
        // An existing program stays as it is, whether an earlier run or someone else put it there.
        if (fs::exists(program)) continue;
        fs::create_directories(folder);
        {
            // The inner block closes the stream, and so finishes the file, before its permissions
            // are set.
            std::ofstream out(program, std::ios::binary);
            out << standInScript(standIn);
            if (!out) {
                // Thrown as a file system error that carries the program's path, because
                // runDemoDrive() catches that type and names the path in its message.
                throw fs::filesystem_error("cannot write", program,
                                           std::make_error_code(std::errc::io_error));
            }
        }
        // Sets rwxr-xr-x; a file made by a stream is not executable, and the script could not be
        // started without this.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        report.created.push_back(std::string(standIn.folder) + "/" + std::string(standIn.program));
    }
    return report;
}

}  // namespace demo
