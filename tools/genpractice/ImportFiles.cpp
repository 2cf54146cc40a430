/*
 * Writes one list of made-up people out as the export files of thirteen layouts. WriteImportFiles
 * draws the people once, then walks the ImportFiles table, gives each entry a random stream of its
 * own and picks the builder by layout name. A builder returns the whole file as bytes, and only
 * WriteImportFiles touches the disk. The two PASO builders assemble binary records from
 * Properties, seven others go through CsvFile, and the rest lay out their lines or records
 * themselves. The drawn values depend on the seed, on an entry's place in the table and on the
 * sequence of draws in its builder, so a change to any of these changes the output.
 */
#include "tools/genpractice/ImportFiles.h"
#include "tools/genpractice/Random.h"

#include "platform/AtomicFile.h"
#include "platform/Coding.h"
#include "store/ComponentStream.h"

#include <QDir>

#include <stdexcept>

// An entry's position feeds the seed of its stream, so inserting one in the middle changes the
// drawn values of the files after it. A new layout also needs its own branch in WriteImportFiles,
// where a name that matches no branch gets the clockwork format.
const TImportFile ImportFiles[13] = {
    {"paso-stream", "paso-stream.exp"}, {"paso-mapped", "paso-mapped.exp"}, {"lintock", "lintock.txt"},
    {"board", "board.txt"},             {"ashlow", "ashlow.csv"},           {"hollins", "hollins.csv"},
    {"ferrand", "ferrand.csv"},         {"varley", "varley.csv"},           {"brannock", "brannock.csv"},
    {"quenby", "quenby.csv"},           {"cordry", "cordry.csv"},           {"wysdom", "wysdom.txt"},
    {"clockwork", "Patient.dat"},
};

QString ImportFilePath(const QString& folder, const QString& layout) {
  for (const TImportFile& file : ImportFiles)
    if (layout == QLatin1String(file.Layout)) return QDir(folder).filePath(QLatin1String(file.FileName));
  return {};
}

namespace {

using genpractice::Random;

const char* const Surnames[] = {"Smith",   "Brown",    "Wilson",    "Campbell", "Stewart", "Robertson",
                                "Thomson", "Anderson", "Fraser",    "Munro",    "Grant",   "Ross"};
// Women's and men's names by turns.
const char* const Forenames[] = {"Anne", "James", "Mary", "John", "Elaine", "David", "Morag", "Iain"};

template <typename... Args>
QByteArray text(const char* format, Args... args) {
  return QString::asprintf(format, args...).toLatin1();
}

QByteArray dayMonthYear(const TImportPerson& p) { return text("%02d/%02d/%04d", p.Day, p.Month, p.Year); }
// Days stop at 28 so that the date exists in any month, February included.
QByteArray randomDate(Random& random) {
  return text("%02d/%02d/%04d", random.between(1, 28), random.between(1, 12), random.between(1930, 2015));
}
QByteArray upper(const QString& s) { return s.toUpper().toLatin1(); }
QByteArray title(const TImportPerson& p) { return p.Female ? "Mrs" : "Mr"; }
// Follows from the person's index alone, so a person has the same number in each file that carries
// one: index 12 gives 0131 555 0012. Numbers repeat after 10000 people.
QByteArray phone(int i) { return text("0131 555 %04d", i % 10000); }
// House numbers run from 1 to 200 and then start again: index 0 and index 200 both live at 1 MILL
// ROAD.
QByteArray street(int i) { return text("%d MILL ROAD", i % 200 + 1); }

// Comma-separated lines, every field in double quotes (inner quotes doubled), CR LF.
class CsvFile {
public:
  void row(const std::vector<QByteArray>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) m_bytes += ',';
      m_bytes += '"';
      // A copy, because replace works in place and the fields are const.
      QByteArray field = fields[i];
      m_bytes += field.replace("\"", "\"\"");
      m_bytes += '"';
    }
    m_bytes += "\r\n";
  }
  // Adds the text as it stands, without quoting; the caller supplies the commas.
  void line(const QByteArray& text) { m_bytes += text + "\r\n"; }
  QByteArray& bytes() { return m_bytes; }

private:
  QByteArray m_bytes;
};

// The PASO exports' records: properties after the class name, each a type byte, the
// name as a short string and the value; little-endian; 80-bit extended floats.
constexpr uint32_t Signature = 0x5AC7933B;

// The length is a single byte, so the text may be at most 255 bytes long. Class names, property
// names and enumeration values go through here; longer texts belong in Properties::S, which has a
// 32-bit length.
void shortString(QByteArray& out, const QByteArray& s) {
  out += char(uint8_t(s.size()));
  out += s;
}

// Collects the properties of one record in the order of the calls; each setter returns the object
// so that calls can be chained. The type byte is 0 for a string, 1 for a 32-bit integer, 2 for an
// extended float and 3 for an enumeration value, which is stored by its name.
class Properties {
public:
  Properties& S(const char* name, const QByteArray& value) {
    head(0, name);
    Coding::PutFixed<int32_t>(m_bytes, int32_t(value.size()));
    m_bytes += value;
    return *this;
  }
  Properties& I(const char* name, int32_t value) {
    head(1, name);
    Coding::PutFixed<int32_t>(m_bytes, value);
    return *this;
  }
  Properties& F(const char* name, double value) {
    head(2, name);
    unsigned char bytes[Extended80::Size];
    Extended80::Encode(value, bytes);
    m_bytes.append(reinterpret_cast<const char*>(bytes), Extended80::Size);
    return *this;
  }
  Properties& E(const char* name, const char* value) {
    head(3, name);
    shortString(m_bytes, value);
    return *this;
  }
  const QByteArray& bytes() const { return m_bytes; }

private:
  // Starts a property, and the setter must append the value straight after it. I("ID", 7) gives
  // the bytes 1, 2, 'I', 'D' and then 7, 0, 0, 0.
  void head(char type, const char* name) {
    m_bytes += type;
    shortString(m_bytes, name);
  }
  QByteArray m_bytes;
};

void streamRecord(QByteArray& out, const char* className, const Properties& properties) {
  // The body is built first because its size has to be written ahead of it.
  QByteArray body;
  shortString(body, className);
  body += properties.bytes();
  Coding::PutFixed<uint32_t>(out, Signature);
  // The length covers the whole record: 4 bytes of signature, 4 for this field, then the body. A
  // body of 50 bytes gives 58.
  Coding::PutFixed<uint32_t>(out, uint32_t(8 + body.size()));
  out += body;
}

// These values are written to the file as 16-bit numbers, so they are set explicitly and must not
// be renumbered.
enum MappedCode : uint16_t { mcPatient = 1, mcAppointment = 2, mcItem = 4, mcCourse = 5, mcStaff = 6 };

// Unlike streamRecord, this puts the record's ID, its parent's ID and its date in a fixed head
// before the class name. That is why pasoMapped gives patients, appointments, courses and items no
// ID property.
void mappedRecord(QByteArray& out, MappedCode code, int32_t id, int32_t parent, double date, const char* className,
                  const Properties& properties) {
  QByteArray body;
  shortString(body, className);
  body += properties.bytes();
  Coding::PutFixed<uint32_t>(out, Signature);
  // The head takes 4 + 4 + 2 + 4 + 4 + 8 = 26 bytes, from the signature to the date. A field added
  // to the head must be added to this number too.
  Coding::PutFixed<uint32_t>(out, uint32_t(26 + body.size()));
  Coding::PutFixed<uint16_t>(out, code);
  Coding::PutFixed<int32_t>(out, id);
  Coding::PutFixed<int32_t>(out, parent);
  Coding::PutFixed<double>(out, date);
  out += body;
}

// Members 1 to 3 are dentists, 4 and 5 hygienists. The exports rely on this split: a patient's
// Dentist is drawn from 1 to 3, an appointment's StaffID from 1 to 5.
Properties staffProperties(int s) {
  Properties p;
  p.E("StaffType", s <= 3 ? "stDentist" : "stHygienist").I("ID", s);
  p.S("Name", text("Staff %d", s)).S("Initials", text("S%d", s));
  return p;
}

double birthDay(const TImportPerson& p) { return EncodeDate(p.Year, p.Month, p.Day); }

// The object-stream export: five staff, then each patient followed by up to four
// appointments.
QByteArray pasoStream(const std::vector<TImportPerson>& people, Random& random, TDateTime today) {
  QByteArray out;
  for (int s = 1; s <= 5; ++s) streamRecord(out, "TStaff", staffProperties(s));
  // Starts above the staff's IDs 1 to 5. Patients and appointments draw from the same counter, so
  // no two records of the file share an ID.
  int32_t nextID = 100;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& person = people[i];
    const int32_t patientID = nextID++;
    Properties p;
    p.I("ID", patientID).S("Surname", person.Surname.toLatin1()).S("Forename", person.Forename.toLatin1());
    // Code follows the person's position, whereas the ID also depends on how many appointments
    // came before: the second person always has code 1001, but an ID from 101 to 105.
    p.I("Code", int32_t(1000 + i)).I("Dentist", random.between(1, 3)).F("DOB", birthDay(person));
    p.F("OpeningBalance", random.below(10000) / 100.0);
    p.S("Address", text("%d High Street\r\nTown", random.between(1, 299)));
    streamRecord(out, "TDentalPatient", p);
    for (int a = random.between(0, 4); a > 0; --a) {
      Properties ap;
      ap.I("ID", nextID++).I("PatientID", patientID);
      // The day lies between 699 days before today and 100 days after it. 0.375 of a day is 09:00,
      // and 0.25 / 24 is a quarter of an hour.
      ap.F("DateTime", today - random.between(-100, 699) + 0.375).F("Duration", 0.25 / 24);
      ap.I("StaffID", random.between(1, 5));
      streamRecord(out, "TAppointment", ap);
    }
  }
  return out;
}

// The mapped export: five staff, then each patient followed by up to four
// appointments and up to two courses of one to four items (seven in ten complete).
QByteArray pasoMapped(const std::vector<TImportPerson>& people, Random& random, TDateTime today) {
  QByteArray out;
  // Staff have 0 as ID and parent in the head; their number is found only in the ID property.
  for (int s = 1; s <= 5; ++s) mappedRecord(out, mcStaff, 0, 0, 0.0, "TStaff", staffProperties(s));
  int32_t nextID = 100;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& person = people[i];
    const int32_t patientID = nextID++;
    Properties p;
    p.S("Surname", person.Surname.toLatin1()).S("Forename", person.Forename.toLatin1());
    p.I("Code", int32_t(1000 + i)).I("Dentist", random.between(1, 3)).F("DOB", birthDay(person));
    p.F("OpeningBalance", random.below(10000) / 100.0);
    mappedRecord(out, mcPatient, patientID, 0, 0.0, "TDentalPatient", p);
    for (int a = random.between(0, 4); a > 0; --a) {
      // Kept in a variable because the same moment goes into both the record's head and its
      // DateTime property.
      const double when = today - random.between(-100, 699) + 0.375;
      Properties ap;
      ap.I("PatientID", patientID).F("DateTime", when).F("Duration", 0.25 / 24).I("StaffID", random.between(1, 5));
      mappedRecord(out, mcAppointment, nextID++, patientID, when, "TAppointment", ap);
    }
    for (int c = random.between(0, 2); c > 0; --c) {
      // Taken before the items draw theirs, because the items name the course as their parent.
      const int32_t courseID = nextID++;
      // A course starts at least 30 days ago, so a completion 20 days after the start is always in
      // the past.
      const double start = today - random.between(30, 2999);
      const bool complete = random.below(10) < 7;
      Properties cp;
      cp.F("Date", start);
      // An open course lacks the property altogether; no zero date is written.
      if (complete) cp.F("CompletionDate", start + 20);
      mappedRecord(out, mcCourse, courseID, patientID, start, "TTreatmentCourse", cp);
      for (int t = random.between(1, 4); t > 0; --t) {
        const int32_t itemID = nextID++;
        Properties ip;
        ip.S("Text", text("Item %d", itemID)).F("Date", start + 1).F("PatientFee", random.below(5000) / 100.0);
        // Items take the state of their course, so a course never mixes complete and open items.
        ip.E("Complete", complete ? "True" : "False");
        mappedRecord(out, mcItem, itemID, courseID, start + 1, "TTreatment", ip);
      }
    }
  }
  return out;
}

// Fixed columns, counted from 1, ends included.
QByteArray lintock(const std::vector<TImportPerson>& people, Random& random) {
  QByteArray out;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& person = people[i];
    QByteArray line(320, ' ');
    // Overwrites as many characters as it inserts, cut to the field's width, so later columns
    // never shift. put(41, 70, "CAMPBELL") replaces 8 characters from offset 40, and the blanks up
    // to column 70 remain as padding.
    const auto put = [&](int first, int last, const QByteArray& value) {
      line.replace(first - 1, std::min<qsizetype>(value.size(), last - first + 1), value.left(last - first + 1));
    };
    put(1, 2, "AA");
    put(3, 10, text("%08d", int(i + 1)));
    // Column 3 is 0 whatever the number, which leaves seven digits for it in columns 4 to 10.
    put(3, 3, "0");
    put(15, 24, upper(title(person)));
    put(31, 31, upper(person.Forename.left(1)));
    put(41, 70, upper(person.Surname));
    put(71, 74, text("%02d%02d", random.between(1, 12), random.between(0, 99)));
    // The format's width matches the 12 columns, so the amount is aligned to the right: 12.50
    // follows seven blanks.
    put(90, 101, text("%12.2f", random.below(10000) / 100.0));
    put(106, 106, person.Female ? "F" : "M");
    // Two digits still tell the year, since births run from 1930 to 2015: 30 to 99 are the 1900s
    // and 00 to 15 the 2000s.
    put(114, 121, text("%02d/%02d/%02d", person.Day, person.Month, person.Year % 100));
    put(126, 158, street(int(i)));
    put(194, 226, "TOWNVILLE");
    put(262, 286, phone(int(i)));
    // The last columns filled. Once the trailing blanks are chopped, a line is therefore 314
    // characters long before its CR LF.
    put(313, 314, "AB");
    while (line.endsWith(' ')) line.chop(1);
    out += line + "\r\n";
  }
  return out;
}

// The health board's list: fields separated by blanks.
QByteArray board(const std::vector<TImportPerson>& people, Random& random) {
  QByteArray out;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Nothing marks a blank inside a field, so this layout relies on the name tables holding
    // single words only.
    out += text("%d ", int(i + 1)) + upper(p.Surname) + ' ' + upper(p.Forename) + ' ' + dayMonthYear(p) + ' ' +
           (p.Female ? "F" : "M") + " X " + randomDate(random) + ' ' + randomDate(random) + "\r\n";
  }
  return out;
}

QByteArray ashlow(const std::vector<TImportPerson>& people) {
  CsvFile file;
  file.row({"Title", "Forename", "Surname", "Sex", "DOB", "a", "b", "c", "d", "Address1", "Address2", "Address3",
            "Address4", "Postcode", "Home", "Work"});
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // The values must match the 16 header names by position; the four empty ones after the birth
    // date stand under a to d.
    file.row({title(p), upper(p.Forename), upper(p.Surname), p.Female ? "F" : "M", dayMonthYear(p), "", "", "", "",
              street(int(i)), "", "Townville", "", "TV1 2AB", phone(int(i)), ""});
  }
  return file.bytes();
}

QByteArray hollins(const std::vector<TImportPerson>& people, Random& random) {
  CsvFile file;
  file.row({"Title", "Surname", "Forename", "ID", "Addr1", "Addr2", "Addr3", "Addr4", "Addr5", "Postcode", "DOB", "x",
            "Registered"});
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Here the surname comes before the forename, the reverse of ashlow, and the ID has a letter
    // in front: the first person is A1.
    file.row({title(p), upper(p.Surname), upper(p.Forename), text("A%d", int(i + 1)), street(int(i)), "",
              "Townville", "", "", "TV1 2AB", dayMonthYear(p), "", randomDate(random)});
  }
  return file.bytes();
}

// The header as the other system writes it: unquoted.
QByteArray ferrand(const std::vector<TImportPerson>& people) {
  CsvFile file;
  file.line("PatientID,Surname,FirstName,Title,Address,Address2,Town,Postcode,Telephone,WorkTelephone,Mobile,"
            "DateOfBirth,Sex,Category,PrivateType,Adult,Recall Interval,RecallDate");
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Sex is written as a truth value, TRUE for a man. The fields follow the 18 names of the
    // header line, so the two must be changed together.
    file.row({text("%d", int(i + 1)), upper(p.Surname), upper(p.Forename), title(p), street(int(i)), "", "Townville",
              "TV1 2AB", phone(int(i)), "", "", dayMonthYear(p), p.Female ? "FALSE" : "TRUE", "C", "", "TRUE", "6",
              ""});
  }
  return file.bytes();
}

QByteArray varley(const std::vector<TImportPerson>& people, Random& random) {
  CsvFile file;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // This layout has no header, so a field is known only by its index, counted from 0. Fields not
    // set below are written as empty quoted ones, which keeps the row at 40.
    std::vector<QByteArray> row(40);
    row[0] = upper(title(p));
    row[2] = upper(p.Surname);
    row[3] = upper(p.Forename);
    row[4] = p.Female ? "F" : "M";
    row[5] = dayMonthYear(p);
    row[6] = street(int(i));
    row[8] = "TOWNVILLE";
    row[10] = "TV1 2AB";
    row[11] = phone(int(i));
    row[16] = "A";
    row[17] = "6";
    row[19] = randomDate(random);
    row[21] = "N";
    row[26] = text("%.2f", random.below(10000) / 100.0);
    row[30] = "1";
    row[31] = "1";
    file.row(row);
  }
  return file.bytes();
}

QByteArray brannock(const std::vector<TImportPerson>& people, Random& random) {
  CsvFile file;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Twenty fields without a header; the empty strings hold places and cannot be dropped without
    // moving the fields after them.
    file.row({text("%d", int(i + 1)), upper(title(p)), upper(p.Forename), upper(p.Surname), street(int(i)), "",
              "TOWNVILLE", "", "TV1 2AB", phone(int(i)), dayMonthYear(p), p.Female ? "F" : "M", randomDate(random),
              randomDate(random), "", "Y", "", "N", "6", "1"});
  }
  return file.bytes();
}

// The order here is the column order of the file. The count 113 is repeated in the lookup loop and
// in the size of each row, so the three must change together.
const char* const QuenbyColumns[113] = {
    "a", "a1", "address1", "address2", "address3", "address4", "allow_email", "allow_print", "allow_text",
    "alt_sys_ref", "alt_sys_ref2", "alt_sys_ref3", "alt_sys_ref_text", "alt_sys_ref_text2", "b", "b1",
    "bad_debt_flag", "bleeder", "block_appointments", "born", "business_id", "c", "c1", "check_account", "code", "d",
    "d1", "disabled", "drug_allergy", "drug_dependant", "e", "e1", "email_address", "ethnicity", "f", "f1",
    "fax_number", "forename", "g", "g1", "gender_id", "h", "h1", "hard_of_hearing", "has_photo", "heart_condition",
    "home_number", "i", "i1", "id", "infection_risk", "j", "j1", "k", "k1", "known_as", "l", "l1",
    "last_portal_reg_date", "latex_allergy", "m", "m1", "maiden_name", "medical_risk", "medical_risk_note",
    "mobile_number", "n", "n1", "nervous", "non_drug_allergy", "o", "o1", "occupation", "p", "p1", "password",
    "patient_category_id", "patient_portal_temp_appointment_id", "poor_eyesight", "portal_status", "pregnant", "q",
    "q1", "r", "r1", "referrer2_id", "referrer_id", "regional_reference", "registration_code", "registration_date",
    "s", "s1", "source_id", "status_id", "surname", "t", "t1", "temp_note", "title_id", "u", "u1", "user_id", "v",
    "v1", "w", "w1", "work_number", "x", "x1", "y", "y1", "z", "z1"};

// 113 named columns, "NULL" in those not given; dates year-month-day.
QByteArray quenby(const std::vector<TImportPerson>& people, Random& random) {
  const auto column = [](const char* name) {
    for (int c = 0; c < 113; ++c)
      if (qstrcmp(QuenbyColumns[c], name) == 0) return size_t(c);
    // A misspelt name stops the run here, before any person's row is built.
    throw std::logic_error("no such column");
  };
  CsvFile file;
  file.row(std::vector<QByteArray>(std::begin(QuenbyColumns), std::end(QuenbyColumns)));
  // The positions are looked up once, ahead of the loop. The local named title hides the function
  // title() for the rest of this builder.
  const size_t surname = column("surname"), forename = column("forename"), title = column("title_id"),
               address1 = column("address1"), address3 = column("address3"), code = column("code"),
               gender = column("gender_id"), home = column("home_number"), registered = column("registration_date");
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    std::vector<QByteArray> row(113, "NULL");
    row[surname] = upper(p.Surname);
    row[forename] = upper(p.Forename);
    row[title] = "1396";
    row[address1] = street(int(i));
    row[address3] = "Townville";
    row[code] = "TV1 2AB";
    // Sex is coded as a number in this layout: 2 for a woman, 1 for a man.
    row[gender] = p.Female ? "2" : "1";
    row[home] = phone(int(i));
    row[registered] = text("2009-03-%02d", random.between(1, 28));
    file.row(row);
  }
  return file.bytes();
}

// Every tenth patient has a recall appointment at 9:30 a week after today.
QByteArray cordry(const std::vector<TImportPerson>& people, Random& random, TDateTime today) {
  int year, month, day;
  // Adding to the day number before decoding carries over month ends: 28 January gives 4 February.
  DecodeDate(today + 7, year, month, day);
  const QByteArray nextWeek = text("%02d/%02d/%04d", day, month, year);
  CsvFile file;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Counted by index, so the first, eleventh and twenty-first people are recalled, and any list
    // that is not empty has at least one.
    const bool recall = i % 10 == 0;
    std::vector<QByteArray> row(44);
    row[0] = text("%d", int(i + 1));
    row[1] = "AB";
    row[2] = upper(p.Surname);
    row[3] = upper(p.Forename);
    row[4] = upper(title(p));
    row[5] = dayMonthYear(p);
    row[6] = street(int(i));
    row[8] = "TOWNVILLE";
    row[10] = phone(int(i));
    row[12] = "1.00";
    row[13] = "0";
    row[14] = "0";
    // Field 21 is filled either way. Fields 25 and 26 hold the hour and minute, 9 and 30 for a
    // recall and 0 otherwise. A recalled person draws no random date.
    row[21] = recall ? nextWeek : randomDate(random);
    row[25] = recall ? "9" : "0";
    row[26] = recall ? "30" : "0";
    row[27] = "TV1 2AB";
    // Counts from 0 while field 0 counts from 1, so patient 1 carries N0.
    row[31] = text("N%d", int(i));
    file.row(row);
  }
  return file.bytes();
}

// 18 plain comma-separated fields, no quoting.
QByteArray wysdom(const std::vector<TImportPerson>& people) {
  QByteArray out;
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    // Some separating commas sit inside the literals, so count the fields again after any change
    // here. With no quoting, a value containing a comma would split in two.
    out += text("%d,", int(i + 1)) + upper(p.Surname) + ',' + upper(p.Forename) + ',' + upper(title(p)) + ',' +
           (p.Female ? "F," : "M,") + dayMonthYear(p) + ',' + street(int(i)) + ",,TOWNVILLE,TV1 2AB," + phone(int(i)) +
           ",x,P,,AB,x,,\r\n";
  }
  return out;
}

// A 512-byte header, then 512-byte records; one deleted record after the first.
QByteArray clockwork(const std::vector<TImportPerson>& people) {
  // Where each area of a record starts. An area ends where the next one starts, so 28 followed by
  // 49 gives the surname 21 bytes; 512 only closes the last area.
  constexpr int Areas[] = {0, 7, 28, 49, 75, 127, 148, 169, 179, 221, 244, 250, 256, 262, 268, 290, 416, 418, 424, 428,
                           432, 512};
  QByteArray out("CLOCKWORK");
  out.resize(512, '\0');
  const auto put = [&](QByteArray& record, int offset, const QByteArray& value) {
    // The offset must be one of the starts before the closing 512, because the width is read from
    // the entry after it. Longer values are cut to that width, and shorter ones leave zero bytes
    // behind them.
    const int* area = std::find(std::begin(Areas), std::end(Areas), offset);
    record.replace(offset, std::min<qsizetype>(value.size(), area[1] - offset), value.left(area[1] - offset));
  };
  for (size_t i = 0; i < people.size(); ++i) {
    const TImportPerson& p = people[i];
    QByteArray record(512, '\0');
    put(record, 0, upper(title(p)));
    put(record, 7, upper(p.Forename));
    put(record, 28, upper(p.Surname));
    // The same house number that street() gives, kept apart from the road's name in this layout.
    put(record, 49, text("%d", int(i % 200 + 1)));
    put(record, 75, "MILL ROAD");
    put(record, 148, "TOWNVILLE");
    put(record, 169, "TV1 2AB");
    put(record, 179, phone(int(i)));
    put(record, 221, text("%d", int(i + 1)));
    // The birth date is stored as numbers, not text: the year in two bytes at 244, the month
    // counted from 0 at 246 and the day at 248. For 15 March 1960 these are 1960, 2 and 15.
    Coding::EncodeFixed<uint16_t>(record.data() + 244, uint16_t(p.Year));
    record[244 + 2] = char(p.Month - 1);
    record[244 + 4] = char(p.Day);
    put(record, 416, p.Female ? "F" : "M");
    put(record, 418, "Y");
    put(record, 424, "AB");
    put(record, 428, "6");
    out += record;
    // Person 0 starts at byte 512, the deleted record at 1024 and person 1 at 1536, so from the
    // second person on a record's place is one more than the person's index. An empty list gets no
    // deleted record.
    if (i == 0) {
      QByteArray deleted(512, '\0');
      deleted[0] = char(0xFF);
      out += deleted;
    }
  }
  return out;
}

}  // namespace

std::vector<TImportPerson> ImportFilePeople(const TImportFilesOptions& options) {
  // Depends on the options alone, so a caller can ask for the people again and get those in the
  // files. The constant keeps this stream apart from the files' own.
  Random random(options.Seed ^ 0x27D4EB2Fu);
  // A negative count is taken as 0; the files are then still written, with at most their headers
  // or staff records.
  std::vector<TImportPerson> people(size_t(std::max(0, options.Patients)));
  for (TImportPerson& p : people) {
    p.Surname = QString::fromLatin1(Surnames[random.below(std::size(Surnames))]);
    const uint32_t forename = random.below(std::size(Forenames));
    p.Forename = QString::fromLatin1(Forenames[forename]);
    // Sex follows from the place in the table: index 4, Elaine, is a woman and index 5, David, a
    // man. Names added to the table must keep the turns.
    p.Female = forename % 2 == 0;
    p.Year = random.between(1930, 2015);
    p.Month = random.between(1, 12);
    p.Day = random.between(1, 28);
  }
  return people;
}

QStringList WriteImportFiles(const QString& folder, const TImportFilesOptions& options) {
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot make " + folder.toStdString());
  const TDateTime today = options.Today != 0 ? options.Today : EncodeDate(2026, 1, 15);
  const std::vector<TImportPerson> people = ImportFilePeople(options);
  QStringList names;
  // Raised for each entry before use, so the first file gets 1. It also advances for layouts that
  // draw nothing, which keeps a file's stream tied to its place in the table.
  uint32_t stream = 0;
  for (const TImportFile& file : ImportFiles) {
    // Each file draws what is not the people's from a stream of its own.
    Random random(options.Seed ^ (0x9E3779B9u * ++stream));
    const QLatin1String layout(file.Layout);
    QByteArray bytes;
    if (layout == "paso-stream") bytes = pasoStream(people, random, today);
    else if (layout == "paso-mapped") bytes = pasoMapped(people, random, today);
    else if (layout == "lintock") bytes = lintock(people, random);
    else if (layout == "board") bytes = board(people, random);
    else if (layout == "ashlow") bytes = ashlow(people);
    else if (layout == "hollins") bytes = hollins(people, random);
    else if (layout == "ferrand") bytes = ferrand(people);
    else if (layout == "varley") bytes = varley(people, random);
    else if (layout == "brannock") bytes = brannock(people, random);
    else if (layout == "quenby") bytes = quenby(people, random);
    else if (layout == "cordry") bytes = cordry(people, random, today);
    else if (layout == "wysdom") bytes = wysdom(people);
    else bytes = clockwork(people);
    // If a write throws, the loop ends and the files written before it stay in the folder.
    AtomicFile::write(QDir(folder).filePath(QLatin1String(file.FileName)), bytes);
    names << QLatin1String(file.FileName);
  }
  return names;
}
