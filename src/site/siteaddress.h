#pragma once

#include <QString>

// Whether an address that was formed from the base address and a path taken from a page
// still leads to the course site: the same scheme, host and port as the base address, as
// both libcurl (which fetches it) and Qt read it. A path such as "@host:port/x" would
// otherwise turn the site's name into a user name and send the fetch to another host.
class SiteAddress {
public:
    static bool is_on_site(const QString &address, const QString &base);
};
