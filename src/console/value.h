// The value that services and procedures pass around: nothing (NIL), text
// (bytes in code page 437, any byte allowed), a Numeric value with its display
// width and decimals, a logical, a date, a list of values, or an opaque object
// (such as an input field). Values are copied by value except lists and
// objects, which are shared like references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qb {

struct Nil {
  bool operator==(const Nil&) const = default;
};

// A number that carries how it prints. A whole number holds an exact 64-bit
// integer; a fractional one an IEEE double (possibly infinite or NaN).
// width: for a whole number the length of its text; for a fractional number the
// length of the part before the point, sign included. decimals: digits after
// the point, 0 for a whole number.
struct Numeric {
  bool whole = true;
  int64_t i = 0;
  double d = 0.0;
  int width = 10;
  int decimals = 0;

  double asDouble() const { return whole ? static_cast<double>(i) : d; }
  bool isZero() const { return whole ? i == 0 : d == 0.0; }

  // Whole number with width 10, or 20 beyond +-999999999.
  static Numeric integer(int64_t v);
  // Fractional number with width by magnitude (20 above 9999999999 or below
  // -999999999, else 10) and the given decimals.
  static Numeric fraction(double v, int decimals);
  // Width by magnitude of a fractional value.
  static int widthByMagnitude(double v);
};

// A calendar date; year 0 is the empty date.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  bool empty() const { return year == 0; }
  bool operator==(const Date&) const = default;
  // The date of eight digits YYYYMMDD; the empty date for anything else.
  static Date fromDigits(std::string_view s);
};

// Base of opaque objects carried in values (input fields of GETLIST).
class Object {
 public:
  virtual ~Object() = default;
};

class Value;
using List = std::vector<Value>;

class Value {
 public:
  enum class Kind { Nil, Text, Number, Logical, Date, List, Object };

  Value() = default;
  Value(Nil) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(const Numeric& n) : v_(n) {}
  Value(bool b) : v_(b) {}
  Value(int n) : v_(Numeric::integer(n)) {}
  Value(int64_t n) : v_(Numeric::integer(n)) {}
  Value(const Date& d) : v_(d) {}
  Value(std::shared_ptr<List> l) : v_(std::move(l)) {}
  Value(std::shared_ptr<Object> o) : v_(std::move(o)) {}

  static Value list() { return Value(std::make_shared<List>()); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNil() const { return kind() == Kind::Nil; }
  bool isText() const { return kind() == Kind::Text; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isLogical() const { return kind() == Kind::Logical; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isList() const { return kind() == Kind::List; }
  bool isObject() const { return kind() == Kind::Object; }

  const std::string& text() const { return std::get<std::string>(v_); }
  std::string& text() { return std::get<std::string>(v_); }
  const Numeric& number() const { return std::get<Numeric>(v_); }
  bool logical() const { return std::get<bool>(v_); }
  const Date& date() const { return std::get<Date>(v_); }
  const std::shared_ptr<List>& listRef() const { return std::get<std::shared_ptr<List>>(v_); }
  const std::shared_ptr<Object>& object() const { return std::get<std::shared_ptr<Object>>(v_); }

  // Type letter as TYPE reports it: C, N, L, D, A, U (nil), O (object).
  char typeLetter() const;

 private:
  std::variant<Nil, std::string, Numeric, bool, Date, std::shared_ptr<List>, std::shared_ptr<Object>> v_;
};

}  // namespace qb
