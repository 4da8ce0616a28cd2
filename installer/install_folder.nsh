; Where an install goes, and how setup takes the folder. The service runs helper\helper.exe from
; the install folder as LocalSystem: whoever could replace that folder, or any folder above it, or
; send it elsewhere, would run code as LocalSystem. So setup installs only into a full path on a
; drive of this computer (install_drive.nsh), in a folder that
; - is not a link (a junction, a symbolic link) and lies under none: a link can be pointed
;   elsewhere after setup looked;
; - is owned, like every folder above it, by an account that administers the machine anyway, and
;   lies under no folder on which any other account holds a right to rename, delete or re-permit
;   it, or to delete what it holds (folder_trust.nsh);
; - is new, or empty once setup has made it the administrators' own (a first install).
; Every decision is made on a handle to the folder itself, opened without following a link, never
; on its name: a name checked once can lead elsewhere when it is used. The folders found missing
; are created exactly as found, each failing if anything of its name appeared meanwhile, and the
; whole chain is checked again before the first file is written.

!define READ_CONTROL 0x00020000
!define WRITE_DAC 0x00040000
!define WRITE_OWNER 0x00080000
!define FILE_READ_ATTRIBUTES 0x80
!define /math FOLDER_READ_ACCESS ${READ_CONTROL} | ${FILE_READ_ATTRIBUTES}
!define /math FOLDER_WRITE_SECURITY ${WRITE_DAC} | ${WRITE_OWNER}
!define /math FOLDER_PROTECT_ACCESS ${FOLDER_READ_ACCESS} | ${FOLDER_WRITE_SECURITY}
!define FILE_SHARE_WRITE 2
; While setup holds a folder, others may open it but neither rename nor delete it.
!define /math FOLDER_SHARING ${FILE_SHARE_READ} | ${FILE_SHARE_WRITE}
!define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
; A folder's handle, never its link's target's.
!define /math FOLDER_OPEN_FLAGS ${FILE_FLAG_BACKUP_SEMANTICS} | ${FILE_FLAG_OPEN_REPARSE_POINT}
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define BY_HANDLE_FILE_INFORMATION_SIZE 52
!define ERROR_FILE_NOT_FOUND 2
!define ERROR_PATH_NOT_FOUND 3
; What GetFinalPathNameByHandleW puts before a path on a drive.
!define FINAL_PATH_PREFIX "\\?\"

Var ExistingAncestor     ; the deepest folder above $INSTDIR that exists, as the last check found
Var InstallFolderExists  ; 1 when the last check found $INSTDIR
Var TopCreated           ; the topmost folder setup created, "" when none
Var ParentsToMake        ; how many missing folders TakeInstallFolder left on the stack

; $R1: a folder -> $R1: the folder that holds it, or "" for a drive's root. Uses $0.
Function ParentFolder
  StrLen $0 $R1
  ${If} $0 <= 3
    StrCpy $R1 ""
    Return
  ${EndIf}
  ${GetParent} "$R1" $R1
  StrLen $0 $R1
  ${If} $0 == 2
    StrCpy $R1 "$R1\"
  ${EndIf}
FunctionEnd

; $0: a path -> $1: 1 when it starts with a drive letter, a colon and a backslash. Uses $2-$4.
Function IsFullDrivePath
  StrCpy $1 0
  StrCpy $2 $0 2 1
  ${If} $2 == ":\"
    StrCpy $2 $0 1
    StrCpy $3 "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    ${Do}
      StrCpy $4 $3 1
      ${If} $4 == $2
        StrCpy $1 1
        ${Break}
      ${EndIf}
      StrCpy $3 $3 "" 1
    ${LoopUntil} $3 == ""
  ${EndIf}
FunctionEnd

; $0: a full path on a drive -> $0: the same without "." and ".." nor a trailing backslash, with
; the long names of the folders that exist; so that every check looks at the folders that are
; used, and the running host's image path and the installed location compare with it. Anything
; else is left as it is. Uses $1-$4.
Function NormalizePath
  Call IsFullDrivePath
  ${If} $1 != 1
    Return
  ${EndIf}
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r2, p 0) i .r1'
  ${If} $1 > 0
  ${AndIf} $1 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $2
  ${EndIf}
  ${Do}
    StrCpy $1 $0 1 -1
    StrLen $2 $0
    ${IfThen} $1 != "\" ${|} ${Break} ${|}
    ${IfThen} $2 <= 3 ${|} ${Break} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  System::Call 'kernel32::GetLongPathNameW(w r0, w .r2, i ${NSIS_MAX_STRLEN}) i .r1'
  ${If} $1 > 0
  ${AndIf} $1 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $2
  ${EndIf}
FunctionEnd

Function NormalizeInstallFolder
  StrCpy $0 $INSTDIR
  Call NormalizePath
  StrCpy $INSTDIR $0
FunctionEnd

; Leaves $Failure empty when $INSTDIR exists and holds nothing.
Function CheckFolderEmpty
  ; Setup removes what it put there, and files of others in the same folder would be left with
  ; gaps or lose theirs; a link inside would send files elsewhere.
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      StrCpy $Failure "$INSTDIR is not empty. Choose a new or empty folder for ${PRODUCT}."
      ${Break}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; $R1: a folder, $0: the access -> $R9: a handle to that folder itself (a link is opened, not
; followed), or ${INVALID_HANDLE_VALUE} with the Windows error code in $1.
Function OpenFolder
  System::Call 'kernel32::CreateFileW(w R1, i r0, i ${FOLDER_SHARING}, p 0, i ${OPEN_EXISTING}, i ${FOLDER_OPEN_FLAGS}, p 0) p .R9 ?e'
  Pop $1
FunctionEnd

Function CloseFolder
  System::Call 'kernel32::CloseHandle(p R9)'
FunctionEnd

; $R9: a handle from OpenFolder to the folder $R1 -> $R0: "" when it is a folder that is no link,
; and what the handle reached is $R1 itself; else why not. The path the handle reached shows a link
; anywhere on the way, and under Wine also the folder's own: Wine shows a link as a reparse point
; by name only, and opens its target. Uses $0-$3.
Function DescribeFolderIdentity
  StrCpy $R0 ""
  System::Call '*(&i${BY_HANDLE_FILE_INFORMATION_SIZE}) p .r2'
  System::Call 'kernel32::GetFileInformationByHandle(p R9, p r2) i .r0 ?e'
  Pop $3
  System::Call '*$2(i .r1)'
  System::Free $2
  ${If} $0 == 0
    StrCpy $R0 "Setup cannot read what $R1 is (error $3)."
    Return
  ${EndIf}
  IntOp $0 $1 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  IntOp $1 $1 & ${FILE_ATTRIBUTE_DIRECTORY}
  ${If} $0 != 0
    StrCpy $R0 "$R1 is a link to another folder (a junction or symbolic link)."
    Return
  ${EndIf}
  ${If} $1 == 0
    StrCpy $R0 "$R1 is not a folder."
    Return
  ${EndIf}
  System::Call 'kernel32::GetFinalPathNameByHandleW(p R9, w .r2, i ${NSIS_MAX_STRLEN}, i 0) i .r0 ?e'
  Pop $3
  ${If} $0 == 0
  ${OrIf} $0 >= ${NSIS_MAX_STRLEN}
    StrCpy $R0 "Setup cannot read where $R1 leads (error $3)."
  ${ElseIf} $2 != "${FINAL_PATH_PREFIX}$R1"
    StrCpy $3 $2 4
    ${IfThen} $3 == "${FINAL_PATH_PREFIX}" ${|} StrCpy $2 $2 "" 4 ${|}
    StrCpy $R0 "$R1 is a link to another folder (a junction or symbolic link): it leads to $2."
  ${EndIf}
FunctionEnd

; Checks $INSTDIR and every folder above it through a handle to each. Missing folders are allowed
; below the deepest one that exists, unless $R5 is 1 (the check before the first file is written).
; Leaves $Failure empty when they pass, and sets $ExistingAncestor and $InstallFolderExists. A link
; is named by the topmost folder that leads elsewhere; any other refusal by the deepest folder
; that fails. Uses $0-$9, $R0, $R1, $R4, $R6, $R8 and $R9.
Function CheckFolderChain
  StrCpy $ExistingAncestor ""
  StrCpy $InstallFolderExists 0
  StrCpy $R6 ""  ; why the topmost folder that leads elsewhere is refused
  StrCpy $R4 ""  ; why the deepest folder that others control is refused
  StrCpy $R1 $INSTDIR
  ${Do}
    StrCpy $0 ${FOLDER_READ_ACCESS}
    Call OpenFolder
    ${If} $R9 == ${INVALID_HANDLE_VALUE}
      ; Missing is allowed only where nothing below was found.
      StrCpy $2 1
      ${If} $1 == ${ERROR_FILE_NOT_FOUND}
      ${OrIf} $1 == ${ERROR_PATH_NOT_FOUND}
        StrCpy $2 0
      ${EndIf}
      ${If} $R5 == 1
      ${OrIf} $ExistingAncestor != ""
      ${OrIf} $InstallFolderExists == 1
        StrCpy $2 1
      ${EndIf}
      ${If} $2 == 1
        StrCpy $Failure "Setup cannot open $R1 (error $1). Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
        Return
      ${EndIf}
    ${Else}
      ${If} $R1 == $INSTDIR
        StrCpy $InstallFolderExists 1
      ${ElseIf} $ExistingAncestor == ""
        StrCpy $ExistingAncestor $R1
      ${EndIf}
      Call DescribeFolderIdentity
      ${If} $R0 != ""
        StrCpy $R6 $R0
      ${ElseIf} $R4 == ""
        ; The install folder's own list is replaced before anything goes into it.
        StrCpy $R8 1
        ${IfThen} $R1 == $INSTDIR ${|} StrCpy $R8 0 ${|}
        Call DescribeFolderControl
        ${If} $R0 == ""
        ${ElseIf} $R1 == $INSTDIR
          StrCpy $R4 "Setup does not install into $R1: $R0. Only a folder that Administrators, SYSTEM or TrustedInstaller own can hold ${PRODUCT}'s helper, which runs with the system's full rights: a folder made without administrator rights belongs to the account that made it, and any program of that account could replace what it holds. Choose a new folder, which setup makes, or one such as $PROGRAMFILES64\${PRODUCT}."
        ${Else}
          StrCpy $R4 "Setup does not install under $R1: $R0. An account or a program without administrator rights could then replace the folder of ${PRODUCT}, whose helper runs with the system's full rights. Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
        ${EndIf}
      ${EndIf}
      Call CloseFolder
    ${EndIf}
    Call ParentFolder
  ${LoopUntil} $R1 == ""
  ${If} $R6 != ""
    StrCpy $Failure "$R6 Choose a folder for ${PRODUCT} that is not a link and lies under none."
  ${ElseIf} $R4 != ""
    StrCpy $Failure $R4
  ${ElseIf} $ExistingAncestor == ""
    StrCpy $Failure "$INSTDIR is not a folder on a drive. Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
  ${EndIf}
FunctionEnd

; Leaves $Failure empty when setup may install into $INSTDIR: as a first install, or as an upgrade
; of the version installed there. Reads only: the folder page runs it too.
Function CheckInstallFolder
  ${If} $PreviousLocation != ""
  ${AndIf} $PreviousLocation != $INSTDIR
    StrCpy $Failure "${PRODUCT} is installed in $PreviousLocation. Uninstall it there before installing it elsewhere."
    Return
  ${EndIf}
  StrCpy $0 $INSTDIR
  Call IsFullDrivePath
  ${If} $1 != 1
    StrCpy $Failure "$INSTDIR is not a full folder path such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  Call CheckInstallDrive
  ${IfThen} $Failure != "" ${|} Return ${|}
  StrCpy $R5 0
  Call CheckFolderChain
  ${If} $Failure != ""
  ${AndIf} $PreviousLocation != ""
    ; Uninstalling removes the folder, and the next install makes it anew.
    StrCpy $Failure "$Failure$\n$\nTo install ${PRODUCT} there, uninstall ${PRODUCT} $PreviousVersion first, then install again."
  ${EndIf}
  ${IfThen} $Failure != "" ${|} Return ${|}
  ${If} $InstallFolderExists == 1
  ${AndIf} $PreviousLocation == ""
    Call CheckFolderEmpty
  ${EndIf}
FunctionEnd

; Opens $INSTDIR, which the check found, checks it again on that handle and gives it the owner and
; the protected list there. Leaves $Failure empty on success, and the handle in $R9 (closed on
; failure). Uses $0-$9, $R0, $R1 and $R8.
Function ProtectExistingInstallFolder
  StrCpy $R1 $INSTDIR
  StrCpy $0 ${FOLDER_PROTECT_ACCESS}
  Call OpenFolder
  ${If} $R9 == ${INVALID_HANDLE_VALUE}
    StrCpy $Failure "Setup could not open $INSTDIR (error $1)."
    Return
  ${EndIf}
  Call DescribeFolderIdentity
  ${If} $R0 != ""
    StrCpy $Failure "$R0 Choose a folder for ${PRODUCT} that is not a link and lies under none."
  ${Else}
    StrCpy $R8 0
    Call DescribeFolderControl
    ${If} $R0 != ""
      StrCpy $Failure "Setup does not install into $INSTDIR: $R0."
    ${Else}
      Call ProtectFolderHandle
      ${If} ${Errors}
        StrCpy $Failure "Setup could not make $INSTDIR the administrators' own (error $1)."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $Failure != ""
    Call CloseFolder
  ${EndIf}
FunctionEnd

; Makes $INSTDIR a folder that setup created, with the owner and the protected list from the start:
; an empty existing folder is taken over and removed first (whoever opened it before keeps the
; access he opened it with), then the folders that the check found missing are created, from the
; top down. Sets $CreatedFolder when there was no folder. Leaves $Failure empty on success.
Function TakeInstallFolder
  !insertmacro TEST_HOOK "folders_checked"
  StrCpy $TopCreated ""
  ${If} $InstallFolderExists == 1
    Call ProtectExistingInstallFolder
    ${IfThen} $Failure != "" ${|} Return ${|}
    StrCpy $TookFolder 1
    ; Only now can nothing be added to it.
    Call CheckFolderEmpty
    Call CloseFolder
    ${IfThen} $Failure != "" ${|} Return ${|}
    ClearErrors
    RMDir "$INSTDIR"
    ${If} ${Errors}
      StrCpy $Failure "Setup could not take over $INSTDIR: another program uses it. Close that program, or choose another folder."
      Return
    ${EndIf}
  ${Else}
    StrCpy $CreatedFolder 1
  ${EndIf}
  StrCpy $ParentsToMake 0
  StrCpy $R1 $INSTDIR
  ${DoUntil} $R1 == $ExistingAncestor
    Push $R1
    IntOp $ParentsToMake $ParentsToMake + 1
    Call ParentFolder
  ${Loop}
  ${DoWhile} $ParentsToMake > 0
    Pop $0
    IntOp $ParentsToMake $ParentsToMake - 1
    ${If} $Failure == ""
      Call CreateProtectedFolder
      ${If} ${Errors}
      ${AndIf} $1 == ${ERROR_ALREADY_EXISTS}
        StrCpy $Failure "$0 appeared while setup was checking the folders: setup installs only into folders it checked or made itself. Try again, or choose another folder."
      ${ElseIf} ${Errors}
        StrCpy $Failure "Setup could not create the folder $0 (error $1)."
      ${ElseIf} $TopCreated == ""
        StrCpy $TopCreated $0
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd

; Removes the folders that setup created for a first install, from the bottom up and only where
; empty; an existing folder that setup took over stays.
Function RemoveCreatedFolders
  ${IfThen} $TopCreated == "" ${|} Return ${|}
  StrCpy $R1 $INSTDIR
  ${Do}
    ${If} $R1 != $INSTDIR
    ${OrIf} $CreatedFolder == 1
      RMDir "$R1"
    ${EndIf}
    ${IfThen} $R1 == $TopCreated ${|} ${Break} ${|}
    Call ParentFolder
  ${LoopUntil} $R1 == ""
FunctionEnd
