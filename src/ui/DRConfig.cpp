/*
 * Supplies the product's version text, window title and web addresses from one process-wide
 * configuration object. The constructor splits the build's version string once into major and
 * minor numbers. Each address getter reads the settings key Addresses/<name> on every call and
 * falls back to the compiled-in value. Config() creates the single PhotoDRConfig the first time it
 * is called.
 */
#include "ui/DRConfig.h"

#include <QSettings>
#include <QStringList>

#ifndef QUARRA_HOME_URL
#define QUARRA_HOME_URL "https://quarra.example.org/"
#endif
#ifndef QUARRA_SUPPORT_URL
#define QUARRA_SUPPORT_URL "https://quarra.example.org/support"
#endif
#ifndef QUARRA_UPDATE_URL
#define QUARRA_UPDATE_URL "https://quarra.example.org/download"
#endif
#ifndef QUARRA_TRANSLATE_URL
#define QUARRA_TRANSLATE_URL "https://quarra.example.org/translate"
#endif

namespace quarra {

CDRConfig::CDRConfig() {
    // Read once: the version the build was given.
    const QStringList parts = QString::fromLatin1(QUARRA_VERSION).split(QLatin1Char('.'));
    // A version of 2.7.1 splits into 2, 7 and 1, and only the first two are kept. A missing part
    // reads as an empty string and becomes 0, so a version of 3 shows as 3.0.
    m_major = parts.value(0).toInt();
    m_minor = parts.value(1).toInt();
}

// The settings are read on every call, so a changed key is seen the next time it is asked for. An
// absent key yields builtIn.
QString CDRConfig::Address(const char* name, const char* builtIn) const {
    QSettings settings;
    return settings.value(QStringLiteral("Addresses/") + QLatin1String(name), QString::fromUtf8(builtIn)).toString();
}

QString CDRConfig::HomePageAddress() const { return Address("home", QUARRA_HOME_URL); }
QString CDRConfig::SupportAddress() const { return Address("support", QUARRA_SUPPORT_URL); }
QString CDRConfig::UpdateAddress() const { return Address("update", QUARRA_UPDATE_URL); }
// This default is the home literal joined at compile time, so overriding Addresses/home in the
// settings leaves it unchanged.
QString CDRConfig::FirstSocialAddress() const { return Address("social1", QUARRA_HOME_URL "community"); }
QString CDRConfig::SecondSocialAddress() const { return Address("social2", QUARRA_HOME_URL "news"); }
QString CDRConfig::NewsFeedAddress() const { return Address("feed", QUARRA_HOME_URL "feed.xml"); }
QString CDRConfig::TranslationAddress() const { return Address("translate", QUARRA_TRANSLATE_URL); }
QString CDRConfig::VersionText() const { return QString::asprintf("%d.%d", m_major, m_minor); }
QString CDRConfig::WindowTitle() const { return ProductName() + QLatin1Char(' ') + VersionText(); }

// A function-local static, built on the first call even if several threads call at once, and kept
// until the process exits.
CDRConfig& Config() {
    static PhotoDRConfig config;
    return config;
}

}  // namespace quarra
