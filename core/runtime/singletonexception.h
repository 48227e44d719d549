#pragma once

#include <exception>
#include <string>

// The one exception type of the system: thrown only when a singleton is
// instantiated twice or looked up before it exists (both programming errors).
class SingletonException : public std::exception
{
public:
    explicit SingletonException(std::string const &message);
    SingletonException(SingletonException const &) = default;
    SingletonException &operator=(SingletonException const &) = default;
    ~SingletonException() override;

    // Valid as long as this exception object lives.
    const char *what() const noexcept override;

private:
    std::string m_message;
};
