#pragma once

#include <cstdint>

#include "base/widths.h"

// The check site of every checked statement, shown by the fatal report. One list, numbered in
// order, so that no two statements share a site.
enum Site : std::uint16_t {
  kSiteFirst = 0x0100,
  // Boot-time display
  kSiteBannerLine,
  kSiteNoFileLine,
  kSiteHeadingLine,
  kSiteMessageLine1,
  kSiteMessageLine2,
  kSiteMessageLine3,
  kSiteKeepPrompt,
  kSiteKeepKey,
  kSiteEmptyLine,
  // Message store
  kSiteReadLine1,
  kSiteReadLine2,
  kSiteReadLine3,
  kSiteReadClose,
  kSiteSizeQuery,
  kSiteSizeClose,
  kSiteClearOpen,
  kSiteClearLock,
  kSiteClearSize,
  kSiteClearRecheck,
  kSiteClearCheck,
  kSiteClearTail,
  kSiteClearNext,
  kSiteClearCut,
  kSiteClearMoveSave,
  kSiteClearMoveRead,
  kSiteClearMoveWrite,
  kSiteClearMoveCut,
  kSiteAppendOpen,
  kSiteAppendResolve,
  kSiteAppendDirectory,
  kSiteAppendDirectoryLock,
  kSiteAppendDirectoryCheck,
  kSiteAppendNewFile,
  kSiteAppendNewWrite,
  kSiteAppendNewSync,
  kSiteAppendRename,
  kSiteAppendLock,
  kSiteAppendSize,
  kSiteAppendRecheck,
  kSiteAppendTail,
  kSiteAppendWrite,
  kSiteAppendCut,
  kSiteAppendSync,
  kSiteReplaceNewFile,
  kSiteReplaceRead,
  kSiteReplaceWrite,
  kSiteReplaceAdd,
  kSiteReplaceSync,
  kSiteReplaceRename,
  // Entry form
  kSiteFormTitle,
  kSiteFormGap,
  kSiteFormPrompt,
  kSiteFormRuler,
  kSiteFormBand1,
  kSiteFormBand2,
  kSiteFormBand3,
  kSiteFormLine1,
  kSiteFormLine2,
  kSiteFormLine3,
  kSitePreviewHeading,
  kSitePreviewLine1,
  kSitePreviewLine2,
  kSitePreviewLine3,
  kSitePreviewGap,
  kSiteStoreQuestion,
  kSiteStoreAnswer,
  kSiteFormRedrawLine1,
  kSiteFormRedrawLine2,
  kSiteFormRedrawLine3,
  // Setup menu
  kSiteMenuTitle,
  kSiteMenuGap1,
  kSiteMenuChoice,
  kSiteMenuGap2,
  kSiteMenuOption,
  kSiteMenuAnswer,
  kSiteMenuReturn,
  // Help and version screens
  kSiteHelpTitle,
  kSiteHelpLine,  // the first of kHelpLineCount sites, one for each line after the title
  kSiteHelpLastLine = kSiteHelpLine + kHelpLineCount - 1,
  kSiteVersionTitle,
  kSiteVersionGap,
  kSiteVersionNumber,
  kSiteVersionDate,
  // Printout
  kSitePrintNoFileLine,
  kSitePrintHeading,
  kSitePrintBanner,
  kSitePrintLine1,
  kSitePrintLine2,
  kSitePrintLine3,
  kSitePrintClose,
};

// The site of the index-th of a run of consecutive sites that starts at first.
constexpr Site NthSite(Site first, int index) {
  return static_cast<Site>(first + index);
}
