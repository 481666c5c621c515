#include "json_node.h"

#include <stdexcept>
#include <utility>

namespace json_node {

Node::Node(const json& value, std::string doc) : value_(&value), doc_(std::move(doc)) {}

Node::Node(const json& value, std::string doc, std::string path)
    : value_(&value), doc_(std::move(doc)), path_(std::move(path))
{
}

bool Node::has(const std::string& key) const
{
    require_object();
    return value_->contains(key);
}

Node Node::at(const std::string& key) const
{
    require_object();
    const auto it = value_->find(key);
    if (it == value_->end())
        throw std::runtime_error(doc_ + ": missing " + member(key, *value_).path_);
    return member(key, *it);
}

Node Node::member(const std::string& key, const json& value) const
{
    return Node(value, doc_, (path_.empty() ? "" : path_ + " → ") + "\"" + key + "\"");
}

std::size_t Node::size() const
{
    if (!value_->is_array())
        wrong("a sequence");
    return value_->size();
}

Node Node::at(std::size_t index) const
{
    size();
    return Node((*value_)[index], doc_, path_ + "[" + std::to_string(index) + "]");
}

const std::string& Node::text() const
{
    if (!value_->is_string())
        wrong("a text");
    return value_->get_ref<const std::string&>();
}

const json& Node::object() const
{
    require_object();
    return *value_;
}

std::string Node::text_or_number() const
{
    if (value_->is_number_integer())
        return value_->dump();
    return text();
}

void Node::wrong(const char* kind) const
{
    throw std::runtime_error(doc_ + ": " + (path_.empty() ? std::string("the document") : path_) + " is not " +
                             kind);
}

void Node::require_object() const
{
    if (!value_->is_object())
        wrong("an object");
}

}  // namespace json_node
