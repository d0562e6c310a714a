/*
 * Converts a visit's Meta to a fixed-order JSON object and back. meta_to_json writes all eight
 * keys itself, with null for absent values. parse_meta_json feeds the text to nlohmann's SAX
 * parser with a MetaReader, which tracks nesting depth, the current top-level key and the keys
 * already seen. Any callback returning false ends the parse with nullopt, and a result exists only
 * when consent arrived as a string.
 */
#include "store/meta.h"

#include <nlohmann/json.hpp>
#include <set>

namespace orv {
namespace {

using json = nlohmann::json;

std::string json_string(const std::string& text) {
  // Dumps one string as a JSON literal; non-ASCII stays UTF-8, and invalid UTF-8 is replaced by
  // U+FFFD instead of throwing.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void put_text(std::string& out, const char* key, const std::optional<std::string>& value) {
  out += '"';
  out += key;
  out += "\":";
  out += value ? json_string(*value) : "null";
}

enum class Field {
  kNone,
  kPatientId,
  kPatientName,
  kAppointmentId,
  kConsent,
  kConsentAt,
  kMode,
  kTemplateId,
  kOwner
};

// Any key not in the table gives kNone, and its value is then skipped.
Field field_of(const std::string& key) {
  static const std::pair<const char*, Field> kFields[] = {
      {"patient_id", Field::kPatientId},         {"patient_name", Field::kPatientName},
      {"appointment_id", Field::kAppointmentId}, {"consent", Field::kConsent},
      {"consent_at", Field::kConsentAt},         {"mode", Field::kMode},
      {"template_id", Field::kTemplateId},       {"owner", Field::kOwner}};
  for (const auto& [name, field] : kFields) {
    if (key == name) return field;
  }
  return Field::kNone;
}

// A SAX reader, because a DOM parse keeps the last of two equal keys and
// forgets that there were two.
class MetaReader : public json::json_sax_t {
 public:
  bool null() override {
    return scalar([&] { return set_null(); });
  }
  bool boolean(bool) override {
    // No field holds a boolean, so a boolean under a known key rejects the document; scalar never
    // calls this for unknown or nested keys.
    return scalar([] { return false; });
  }
  bool number_integer(number_integer_t) override {
    return scalar([] { return false; });
  }
  // nlohmann reports non-negative integers here and negative ones through number_integer, so
  // consent_at accepts 740800 but rejects -5 or 1.5.
  bool number_unsigned(number_unsigned_t value) override {
    return scalar([&] {
      if (field_ != Field::kConsentAt) return false;
      meta_.consent_at = value;
      return true;
    });
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar([] { return false; });
  }
  bool string(string_t& value) override {
    return scalar([&] { return set_text(std::move(value)); });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Keys of nested objects are neither checked for duplicates nor matched to fields; a top-level
    // key seen twice, known or not, rejects the document.
    if (depth_ != 1) return true;  // inside a skipped value
    if (!seen_.insert(name).second) return false;
    field_ = field_of(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<Meta> result() const {
    if (!has_consent_) return std::nullopt;
    return meta_;
  }

 private:
  // A value at the top level of the object belongs to the current key;
  // deeper values belong to a skipped key.
  template <class Apply>
  bool scalar(Apply apply) {
    // Depth 0 means the whole document is a bare value such as "42".
    if (depth_ == 0) return false;  // the document is not an object
    if (depth_ > 1 || field_ == Field::kNone) return true;
    return apply();
  }

  bool open(bool object) {
    // The root must be an object; an unknown key may hold any nested object or array, which is
    // walked at depth 2 and deeper and ignored.
    if (depth_ == 0 && !object) return false;
    if (depth_ == 1 && field_ != Field::kNone) return false;  // a known key holds text or a number
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  bool set_null() {
    switch (field_) {
      // consent is required text, so null for it rejects the document; null for any other known
      // field clears that field.
      case Field::kConsent:
        return false;
      case Field::kPatientId:
        meta_.patient_id.reset();
        break;
      case Field::kPatientName:
        meta_.patient_name.reset();
        break;
      case Field::kAppointmentId:
        meta_.appointment_id.reset();
        break;
      case Field::kConsentAt:
        meta_.consent_at.reset();
        break;
      case Field::kMode:
        meta_.mode.reset();
        break;
      case Field::kTemplateId:
        meta_.template_id.reset();
        break;
      case Field::kOwner:
        meta_.owner.reset();
        break;
      case Field::kNone:
        break;
    }
    return true;
  }

  bool set_text(std::string value) {
    switch (field_) {
      case Field::kConsent:
        meta_.consent = std::move(value);
        has_consent_ = true;
        return true;
      case Field::kPatientId:
        meta_.patient_id = std::move(value);
        return true;
      case Field::kPatientName:
        meta_.patient_name = std::move(value);
        return true;
      case Field::kAppointmentId:
        meta_.appointment_id = std::move(value);
        return true;
      case Field::kMode:
        meta_.mode = std::move(value);
        return true;
      case Field::kTemplateId:
        meta_.template_id = std::move(value);
        return true;
      case Field::kOwner:
        meta_.owner = std::move(value);
        return true;
      // consent_at must be a number, so a string for it rejects the document.
      case Field::kConsentAt:
      case Field::kNone:
        return false;
    }
    return false;
  }

  Meta meta_;
  bool has_consent_ = false;
  int depth_ = 0;
  Field field_ = Field::kNone;
  std::set<std::string> seen_;
};

}  // namespace

std::string meta_to_json(const Meta& meta) {
  std::string out = "{";
  put_text(out, "patient_id", meta.patient_id);
  out += ',';
  put_text(out, "patient_name", meta.patient_name);
  out += ',';
  put_text(out, "appointment_id", meta.appointment_id);
  out += ",\"consent\":";
  out += json_string(meta.consent);
  out += ",\"consent_at\":";
  out += meta.consent_at ? std::to_string(*meta.consent_at) : "null";
  out += ',';
  put_text(out, "mode", meta.mode);
  out += ',';
  put_text(out, "template_id", meta.template_id);
  out += ',';
  put_text(out, "owner", meta.owner);
  out += '}';
  return out;
}

std::optional<Meta> parse_meta_json(std::string_view text) {
  MetaReader reader;
  bool parsed = false;
  // strict makes any text after the object an error and comments are refused; an exception from
  // the library becomes nullopt, like a refusing callback.
  try {
    parsed = json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return reader.result();
}

}  // namespace orv
