#pragma once
#include <QString>

namespace quarra {

// Product texts and web addresses, one per process (created on first use). The addresses are
// deployment values: set at build time (QUARRA_*_URL) and overridable in the settings under
// "Addresses/<name>", so a packager can point them at their own pages.
class CDRConfig {
public:
    virtual ~CDRConfig() = default;
    virtual QString HomePageAddress() const;
    virtual QString SupportAddress() const;
    virtual QString UpdateAddress() const;
    virtual QString FirstSocialAddress() const;
    virtual QString SecondSocialAddress() const;
    virtual QString NewsFeedAddress() const;
    virtual QString TranslationAddress() const;
    // "major.minor" of the program's version.
    virtual QString VersionText() const;
    virtual QString ProductName() const = 0;
    virtual QString BrandWord() const = 0;
    virtual QString WindowTitle() const;

protected:
    CDRConfig();
    QString Address(const char* name, const char* builtIn) const;
    int m_major = 0;
    int m_minor = 0;
};

class PhotoDRConfig : public CDRConfig {
public:
    QString ProductName() const override { return QStringLiteral("Quarra Photo Recovery"); }
    QString BrandWord() const override { return QStringLiteral("Quarra"); }
};

// The configuration of this program.
CDRConfig& Config();

}  // namespace quarra
