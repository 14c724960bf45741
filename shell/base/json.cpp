#include "shell/json.hpp"

namespace shell {
namespace {

// nlohmann's own DOM builder, with a count of open arrays and objects that ends the parse as
// soon as it passes the bound (its parser is iterative; only the values built recurse).
class DepthBoundedSax {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  DepthBoundedSax(Json& result, std::size_t max_depth) : builder_(result, false), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return open() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return open() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    invalid_ = true;
    return builder_.parse_error(position, token, error);
  }

  bool too_deep() const { return too_deep_; }
  bool invalid() const { return invalid_ || builder_.is_errored(); }

 private:
  bool open() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  Builder builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool invalid_ = false;
};

}  // namespace

BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth) {
  BoundedJson parsed;
  Json value;
  DepthBoundedSax sax(value, max_depth);
  bool complete = false;
  try {
    complete = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    complete = false;
  }
  if (sax.too_deep()) {
    parsed.status = BoundedJson::Status::TooDeep;
  } else if (complete && !sax.invalid()) {
    parsed.status = BoundedJson::Status::Parsed;
    parsed.value = std::move(value);
  }
  // A partly built value is left to `value`, whose destruction does not recurse.
  return parsed;
}

}  // namespace shell
