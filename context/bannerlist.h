#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the web API's answer to the travel banner list request.
namespace BannerList {

struct Banner {
    QString title; // empty when missing or not a string
    QString imageUrl; // "img_url": the picture's path on the picture host, or empty
};

struct Reading {
    // Empty when the answer is a JSON object; otherwise the debug line that says why not.
    QString error;
    // The first object among the elements of "data", when "data" is an array that holds one.
    std::optional<Banner> banner;
};

Reading read(const QByteArray &body);

} // namespace BannerList
