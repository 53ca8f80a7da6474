#pragma once

#include <map>
#include <string>
#include <vector>

// The made-up courses of the demo site and every page, playlist and segment name they
// need, keyed by request path. Built once the site knows its own port, because half of
// the lesson pages point their playlists straight at it.
class DemoCatalogue {
public:
    struct Resource {
        std::string body;
        std::string content_type;
    };

    // site_base: scheme and host the program believes the course site has.
    // direct_base: "http://127.0.0.1:<port>", the demo site's own address.
    DemoCatalogue(const std::string &site_base, const std::string &direct_base);

    // Catalogue pages, lesson pages and playlists; nullptr for any other path.
    const Resource *find(const std::string &path) const;

    // The segment file a path names ("seg<k>.ts" as its last piece), or empty.
    static std::string segment_file(const std::string &path);

    // How many segment files the media folder must hold.
    static int segment_files_needed();

    // Grades with content, for the start-up banner.
    static std::string summary();

private:
    struct Course {
        std::string label; // empty: the subject block has no branch label
        std::vector<std::string> titles;
        std::vector<std::string> paths;
    };
    struct Subject {
        std::string tag;
        std::string name;
        std::vector<Course> courses;
    };

    void add_week_grade(int grade, const std::string &folder, int weeks);
    void add_review_grade(int grade, const std::string &folder);
    std::vector<Subject> subjects_of(int grade, int week);
    Course make_course(int grade, int week, const std::string &tag, const std::string &path_kind, int branch,
                       const std::string &label, const std::string &topic, int lessons);
    void add_lesson(const std::string &path, const std::string &id, const std::string &title, int lesson_number,
                    int week);

    std::string week_page(const std::vector<std::string> &weeks, const std::vector<Subject> &subjects) const;
    std::string review_page(const std::vector<Subject> &subjects) const;

    std::string site_base_;
    std::string direct_base_;
    std::map<std::string, Resource> resources_;
};
