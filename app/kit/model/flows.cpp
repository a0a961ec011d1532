/*
 * Gives every send request a fresh random UUID as its id and reads the file paths back out of its
 * content.
 */
#include "app/kit/model/flows.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace marn::kit::model {

SendRequest::SendRequest(strings::SendContent what, Origin from)
    : id(boost::uuids::to_string(boost::uuids::random_generator()())), content(std::move(what)), origin(from) {}

std::vector<std::string> SendRequest::paths() const {
  if (const auto* files = std::get_if<strings::SendContent::Files>(&content.value)) return files->paths;
  // Content without files lands here too.
  return {};
}

}  // namespace marn::kit::model
