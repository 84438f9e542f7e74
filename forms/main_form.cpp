/*
 * Describes the main window: a customer card with a second column of mailing boxes, a date picker,
 * a search box, a paged customer list and the buttons that act on them. The list and the search
 * box are prepared first, because they need fields their builders take no argument for, and are
 * then placed in the controls table at their tab position. A second table ties the boxes to their
 * labels by control name. Actions are names of procedures, so nothing here runs them.
 */
#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

// Names are matched as strings across the tables: the labels table repeats the control names, and
// Button_6 closes the form by the name "Main". A rename has to be made in each place.
gui::FormDef mainForm() {
    // The size has to hold the lowest and widest control, the list: it ends at row 430 + 140 = 570
    // of 659 and at column 50 + 910 = 960 of 1044.
    gui::FormDef main = form("Main", kMainTitle, 314, 35, 1044, 659);
    main.icon = "clients2.ico";
    // Set here but not by aboutForm(), apptForm(), noteForm() or removedForm(), which keep the
    // default.
    main.main = true;
    // Alt+F, Alt+E, Alt+H and Alt+X open them; the entries read "File",
    // "Edit", "Help" and "Exit". "File" first, where desktop programs keep
    // printing and exporting, and "Edit" (Find) after it, where they keep it.
    main.menus = {"&File", "&Edit", "&Help", "E&xit"};

    // The controls table copies this definition, so fields set after that table is assigned would
    // not reach the form.
    gui::ControlDef clients =
        control("clients", gui::ControlKind::Browse, 430, 50, 910, 140);
    // Size and weight also decide how many customers fit: Browse makes each row the font's height
    // plus 4 pixels, and a page is as many whole rows as the list has room for.
    clients.fontSize = 9;
    clients.bold = true;
    clients.action = "CHOOSECUSTOMER";
    // Browse looks its source up by this name whenever it reads; while none is registered under
    // it, or the source is closed, the list is empty. The widths below add up to 2300 pixels
    // against a list 910 wide, so it scrolls sideways, and the height of that scroll bar is taken
    // off the page.
    clients.browseSource = "CUSTOMERS";
    // POSTALCODE and M_POSTAL appear in no column; the last three columns stay empty.
    clients.columns = {
        {"Name", 200, "NAME"},          {"Street", 200, "STREET"},
        {"City", 200, "CITY"},          {"Province", 200, "PROVINCE"},
        {"Phone 1", 100, "PHONE1"},     {"Phone 2", 100, "PHONE2"},
        {"Email", 100, "EMAIL"},        {"Memo", 200, "MEMO"},
        {"Mail Name", 200, "M_NAME"},   {"Mail Street", 200, "M_STREET"},
        {"Mail City", 200, "M_CITY"},   {"Mail Province", 200, "M_PROVINCE"},
        {"Mail Postal code", 100, ""},  {"", 100, ""},
        {"Main Postal Code", 0, ""},
    };

    // Enter in "Search For" searches, as users expect of a search box.
    gui::ControlDef searchBox = textBox("findtext", 340, 760, 120, 24);
    // The same procedure as Button_1, so Enter and the click search alike.
    searchBox.action = "SEARCHITEM";

    // clang-format off
    main.controls = {
        label("Label_1",      50,  40, 100,  30, "Name:",                           14, Align::Right),
        label("Label_2",      90,  40, 100,  30, "Street:",                         14, Align::Right),
        label("Label_3",     130,  40, 100,  30, "City:",                           14, Align::Right),
        label("Label_4",     170,  40, 100,  30, "Province:",                       14, Align::Right),
        label("Label_5",     210,  40, 100,  20, "Postal Code:",                    14, Align::Right),
        label("Label_6",     250,  50,  90,  20, "Phone 1:",                        14, Align::Right),
        label("Label_7",     280,  50,  90,  30, "Phone 2:",                        14, Align::Right),
        label("Label_8",     320,  50,  90,  20, "Email:",                          14, Align::Right),
        label("Label_9",      10, 180, 120,  24, "Service Site",                    14, Align::Center),
        label("Label_10",     10, 440, 200,  30, "Mailling address (if different)", 12, Align::Center),
        textBox("Name",       50, 160, 210,  20),
        textBox("m_name",     50, 440, 230,  20),
        textBox("street",     90, 160, 210,  20),
        textBox("m_street",   90, 440, 230,  20),
        textBox("city",      130, 160, 210,  20),
        textBox("m_city",    130, 440, 230,  20),
        textBox("province",  170, 160, 210,  20),
        textBox("m_province",170, 440, 230,  20),
        textBox("postalcode",210, 160, 120,  24),
        textBox("m_postal",  210, 440, 120,  24),
        textBox("phone1",    250, 160, 210,  20),
        textBox("phone2",    280, 160, 210,  20),
        textBox("email",     320, 160, 300,  20),
        datePicker("apptdate", 70, 740, 120, 24, "APPT"),
        label("Label_11",     30, 750, 160,  20, "Date or Calendar",                14, Align::Center, true),
        button("Button_1",   380, 770, 100,  28, "Search Client",                    9, "SEARCHITEM"),
        button("Button_2",   370,  60, 100,  28, "Add client",                       9, "ADDCLIENT"),
        button("Button_3",   370, 190, 100,  28, "Update/Save info",                 9, "EDITCLIENT"),
        button("Button_4",   370, 320, 100,  28, "Remove client",                    9, "REMOVECLIENT"),
        searchBox,
        label("Label_12",    300, 750, 120,  24, "Search For",                      14, Align::Center),
        clients,
        button("Button_5",   370, 460, 150,  28, "Customer's Notes",                 9, "NOTEDEPT"),
        button("Button_6",   370, 630, 100,  28, "Close Orrindel",                   9, "", "Main"),
        button("Button_7",   270, 490, 130,  28, "Previous Customer",                9, "PREVCUSTREC"),
        button("Button_8",   270, 640, 100,  28, "Next Customer",                    9, "NEXTCUSTREC"),
        button("Button_9",   320, 500, 220,  20, "Send to Service Administrator",    9, "SENDKETRA2015", "", true),
        label("Label_13",    100, 720, 220,  20, "Press [enter] to access Appointments", 9, Align::Left),
    };
    // clang-format on

    // What a screen reader calls each box: the label beside it, and for the mailing
    // address the heading above it too, so the two columns' boxes differ.
    const char* const mailing = "Label_10";
    // clang-format off
    main.labels = {
        {"Name",       {"Label_1"}},           {"m_name",     {mailing, "Label_1"}},
        {"street",     {"Label_2"}},           {"m_street",   {mailing, "Label_2"}},
        {"city",       {"Label_3"}},           {"m_city",     {mailing, "Label_3"}},
        {"province",   {"Label_4"}},           {"m_province", {mailing, "Label_4"}},
        {"postalcode", {"Label_5"}},           {"m_postal",   {mailing, "Label_5"}},
        {"phone1",     {"Label_6"}},
        {"phone2",     {"Label_7"}},
        {"email",      {"Label_8"}},
        {"apptdate",   {"Label_11"}, "Label_13"},
        {"findtext",   {"Label_12"}},
        {"clients",    {}, "", "Customer list"},
    };
    // clang-format on
    return main;
}

}  // namespace forms
