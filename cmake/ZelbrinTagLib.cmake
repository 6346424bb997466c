# TagLib, for the chapter tags of zelbrin-cli. Natively it is Debian's libtag1-dev; the Windows
# build links a static MinGW build of Debian's TagLib source, which scripts/bootstrap makes.
# ZELBRIN_TAGLIB names the target to link.
if(CMAKE_CROSSCOMPILING)
    set(ZELBRIN_MINGW_TAGLIB ${PROJECT_SOURCE_DIR}/build/taglib-mingw/prefix
        CACHE PATH "Install folder of TagLib cross-built with MinGW (scripts/bootstrap makes it)")
    if(NOT EXISTS ${ZELBRIN_MINGW_TAGLIB}/lib/libtag.a)
        message(FATAL_ERROR "No MinGW TagLib in ${ZELBRIN_MINGW_TAGLIB}: run scripts/bootstrap")
    endif()
    add_library(zelbrin_taglib STATIC IMPORTED)
    set_target_properties(zelbrin_taglib PROPERTIES
        IMPORTED_LOCATION ${ZELBRIN_MINGW_TAGLIB}/lib/libtag.a
        INTERFACE_INCLUDE_DIRECTORIES ${ZELBRIN_MINGW_TAGLIB}/include
        INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)
    set(ZELBRIN_TAGLIB zelbrin_taglib)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
    set(ZELBRIN_TAGLIB PkgConfig::TAGLIB)
endif()
