# `make package`: a .deb of what the install rules put under /usr. Its dependencies on
# shared libraries are read off the binary by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora <packages@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora lesson downloader (课程视频下载)")
# One line each in the control file's description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Downloads lesson videos from the course site: pick a grade, a week and a"
  "subject, pick lessons into a list, choose a save folder and start. Every"
  "lesson's HLS segments are fetched and joined into one .mp4 file named after"
  "the lesson.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Chinese translations, which the window loads at run time, are data files that no
# linked library brings along.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qttranslations5-l10n)
set(CPACK_STRIP_FILES ON)
include(CPack)
