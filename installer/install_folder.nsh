; Where an install goes, and how setup takes the folder. The service runs helper\helper.exe from
; the install folder as LocalSystem: whoever could replace that folder, or any folder above it, or
; send it elsewhere, would run code as LocalSystem. So setup installs only into a full path on a
; fixed drive of this computer (install_drive.nsh), without `%`, in a folder that
; - is not a link (a junction, a symbolic link) and lies under none: a link can be pointed
;   elsewhere after setup looked;
; - is owned, like every folder above it, by an account that administers the machine anyway, and
;   lies under no folder that any other account may rename, delete or re-permit, or delete what it
;   holds (folder_trust.nsh);
; - is new, or empty once setup has made it the administrators' own (a first install); or, for an
;   upgrade, holds nothing that anyone else owns or may change, no link and no file with a second
;   name (installed_tree.nsh).
; Setup walks the chain from the drive's root down, each folder opened through the handle of the
; one above (folder_handles.nsh), and decides on those handles. It checks once, then walks again
; and holds every folder of the chain, and the helper's folder, open without delete sharing until
; `helper.exe install` has returned: no folder it checked can then be renamed, deleted or replaced.
; The folders found missing are created exactly as found, each in the folder above through its
; handle, each failing if anything of its name appeared meanwhile.

; The folders setup holds: read access (FILE_LIST_DIRECTORY) makes their share mode bind others.
; No delete access: a program's working folder (setup's own, and that of the programs it starts in
; the install folder) is opened without delete sharing, which a handle with delete access refuses.
!define /math READ_FOLDER_ACCESS ${FILE_LIST_DIRECTORY} | ${READ_CONTROL}
!define /math CHAIN_ACCESS ${READ_FOLDER_ACCESS} | ${FILE_READ_ATTRIBUTES}
; The install folder's: setup gives it the owner and the list.
!define /math INSTALL_FOLDER_ACCESS ${CHAIN_ACCESS} | ${FOLDER_WRITE_SECURITY}
; An empty folder that a first install takes over is deleted through its handle.
!define /math TAKE_OVER_ACCESS ${INSTALL_FOLDER_ACCESS} | ${DELETE}
!define /math DELETE_FOLDER_ACCESS ${DELETE} | ${FILE_READ_ATTRIBUTES}

Var ExistingAncestor       ; the deepest folder above $INSTDIR that exists, as the last walk found
Var InstallFolderExists    ; 1 when the last walk found $INSTDIR
Var CheckedFolder          ; the deepest folder the check found: it found those below it missing
Var InstallFolderRole      ; what the install folder's trust rests on (DescribeSecurity)
Var InstallFolderAccess    ; the access that the walk opens it with
Var InstallFolderHandle    ; $INSTDIR's handle, 0 when none is open
Var HelperFolderHandle     ; the helper's folder's, while setup holds it
Var ChainUntrusted         ; why the deepest folder of the chain that others control is refused
Var ChainUntrustedFolder   ; and which
Var ChainAdvice            ; what a user of setup can do about $Failure, when the walk stopped
Var TopCreated             ; the topmost folder setup created, "" when none
Var FirstCreated           ; its index among the held folders
Var HelperCreated          ; 1 when setup created the helper's folder
Var HelperDistrust         ; uninstall: why the helper may not run, "" when it may

!macro DEFINE_INSTALL_FOLDER PREFIX
; $0: a path -> $1: 1 when it starts with a drive letter, a colon and a backslash. Uses $2-$4.
Function ${PREFIX}IsFullDrivePath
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
Function ${PREFIX}NormalizePath
  Call ${PREFIX}IsFullDrivePath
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

Function ${PREFIX}NormalizeInstallFolder
  StrCpy $0 $INSTDIR
  Call ${PREFIX}NormalizePath
  StrCpy $INSTDIR $0
FunctionEnd

; $R1: a folder; $R2: the rest of a path below it -> $R7: the next folder's name, $R1: its path,
; $R2: what is left below it. Uses $0 and $1.
Function ${PREFIX}NextFolderDown
  StrCpy $0 0
  ${Do}
    StrCpy $1 $R2 1 $0
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    ${IfThen} $1 == "\" ${|} ${Break} ${|}
    IntOp $0 $0 + 1
  ${Loop}
  StrCpy $R7 $R2 $0
  IntOp $0 $0 + 1
  StrCpy $R2 $R2 "" $0
  StrCpy $1 $R1 1 -1
  ${If} $1 == "\"
    StrCpy $R1 "$R1$R7"
  ${Else}
    StrCpy $R1 "$R1\$R7"
  ${EndIf}
FunctionEnd

; $R9: a handle from OpenInFolder to the folder $R1 -> $R0: "" when it is a folder that is no link,
; and what the handle reached is $R1 itself; else why not. The path the handle reached shows a link
; that Wine opens as its target. Uses $0-$3.
Function ${PREFIX}DescribeFolderIdentity
  StrCpy $R0 ""
  Call ${PREFIX}DescribeHandle
  ${If} ${Errors}
    StrCpy $R0 "Setup cannot read what $R1 is (error $1)."
    Return
  ${EndIf}
  IntOp $0 $HandleAttributes & ${FILE_ATTRIBUTE_REPARSE_POINT}
  IntOp $1 $HandleAttributes & ${FILE_ATTRIBUTE_DIRECTORY}
  ${If} $0 != 0
    StrCpy $R0 "$R1 is a link to another folder (a junction or symbolic link)."
  ${ElseIf} $HandlePath != $R1
    StrCpy $R0 "$R1 is a link to another folder (a junction or symbolic link): it leads to $HandlePath."
  ${ElseIf} $1 == 0
    StrCpy $R0 "$R1 is not a folder."
  ${EndIf}
FunctionEnd

; Walks from the root of $INSTDIR's drive down to $INSTDIR, each folder opened through the handle
; of the folder above, and judges each: a folder, no link, reached by its own path, and trusted
; (the folders above as "chain", $INSTDIR as $InstallFolderRole says, opened with
; $InstallFolderAccess). $R5: "check" closes each folder once the next is open, but leaves
; $INSTDIR's handle in $InstallFolderHandle; "hold" keeps them all open (HoldFolder), and refuses a
; folder that the check found missing. Missing folders are allowed below the deepest that exists
; when $R4 is 1. Sets $ExistingAncestor, $InstallFolderExists and $InstallFolderHandle; $Failure
; when the walk stops: a link, named by the topmost folder that leads elsewhere, a folder that
; cannot be opened or read (with $ChainAdvice for setup's message); and $ChainUntrusted (with
; $ChainUntrustedFolder) for the deepest folder that others control. Uses $0-$9, $R0-$R3 and
; $R6-$R9.
Function ${PREFIX}WalkFolderChain
  StrCpy $ExistingAncestor ""
  StrCpy $InstallFolderExists 0
  StrCpy $InstallFolderHandle 0
  StrCpy $ChainUntrusted ""
  StrCpy $ChainUntrustedFolder ""
  StrCpy $R1 $INSTDIR 3
  StrCpy $R2 $INSTDIR "" 3
  ${If} $R2 == ""
    StrCpy $Failure "$INSTDIR is not a folder on a drive."
    StrCpy $ChainAdvice "Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  StrCpy $R8 ""
  StrCpy $R7 $R1
  ${Do}
    StrCpy $0 ${CHAIN_ACCESS}
    StrCpy $R6 "chain"
    ${If} $R1 == $INSTDIR
      StrCpy $0 $InstallFolderAccess
      StrCpy $R6 $InstallFolderRole
    ${EndIf}
    StrCpy $1 ${FILE_DIRECTORY_FILE}
    StrCpy $2 ${FILE_OPEN}
    StrCpy $3 0
    StrCpy $4 ${FOLDER_SHARING}
    Call ${PREFIX}OpenInFolder
    ${If} $R5 == "check"
    ${AndIf} $R8 != ""
      System::Call 'kernel32::CloseHandle(p R8)'
    ${EndIf}
    ${If} $R9 == 0
      StrCpy $3 0
      ${If} $2 = ${STATUS_OBJECT_NAME_NOT_FOUND}
      ${OrIf} $2 = ${STATUS_OBJECT_PATH_NOT_FOUND}
        StrCpy $3 1
      ${EndIf}
      ${If} $3 == 1
      ${AndIf} $R4 == 1
      ${AndIf} $R8 != ""
        ; Missing, and so is everything below.
        ${Break}
      ${EndIf}
      StrCpy $Failure "Setup cannot open $R1 (error $1)."
      StrCpy $ChainAdvice "Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
      ${Break}
    ${EndIf}
    ${If} $R5 == "hold"
      StrLen $0 $R1
      StrLen $1 $CheckedFolder
      ${If} $0 > $1
        System::Call 'kernel32::CloseHandle(p R9)'
        StrCpy $Failure "$R1 appeared while setup was checking the folders: setup installs only into folders it checked or made itself."
        StrCpy $ChainAdvice "Try again, or choose another folder."
        ${Break}
      ${EndIf}
    ${EndIf}
    Call ${PREFIX}DescribeFolderIdentity
    ${If} $R0 != ""
      System::Call 'kernel32::CloseHandle(p R9)'
      StrCpy $Failure $R0
      StrCpy $ChainAdvice "Choose a folder for ${PRODUCT} that is not a link and lies under none."
      ${Break}
    ${EndIf}
    StrCpy $R8 $R6
    Call ${PREFIX}DescribeControl
    ${If} $R0 != ""
      StrCpy $ChainUntrusted $R0
      StrCpy $ChainUntrustedFolder $R1
    ${EndIf}
    ${IfThen} $R5 == "hold" ${|} Call ${PREFIX}HoldFolder ${|}
    ${If} $R1 == $INSTDIR
      StrCpy $InstallFolderExists 1
      StrCpy $InstallFolderHandle $R9
      ${Break}
    ${EndIf}
    StrCpy $ExistingAncestor $R1
    StrCpy $R8 $R9
    Call ${PREFIX}NextFolderDown
  ${Loop}
FunctionEnd

; $R8: the handle of the folder that holds it; $R7: its name; $R1: its path -> $R9: the handle of
; that element opened with $0 (FILE_DIRECTORY_FILE or FILE_NON_DIRECTORY_FILE in $1) and shared as
; $4, checked to be no link and to have no other name; or 0 with why in $R0. Uses $0-$7.
Function ${PREFIX}OpenInstalledElement
  StrCpy $R0 ""
  StrCpy $2 ${FILE_OPEN}
  StrCpy $3 0
  Call ${PREFIX}OpenInFolder
  ${If} $R9 == 0
    StrCpy $R0 "Setup cannot open $R1 (error $1)."
    Return
  ${EndIf}
  Call ${PREFIX}DescribeHandle
  IntOp $0 $HandleAttributes & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} ${Errors}
    StrCpy $R0 "Setup cannot read what $R1 is (error $1)."
  ${ElseIf} $0 != 0
  ${OrIf} $HandlePath != $R1
    StrCpy $R0 "$R1 is a link to another place (a junction or symbolic link)."
  ${ElseIf} $HandleLinks > 1
    StrCpy $R0 "$R1 has more than one name (a hard link)."
  ${EndIf}
  ${If} $R0 != ""
    System::Call 'kernel32::CloseHandle(p R9)'
    StrCpy $R9 0
  ${EndIf}
FunctionEnd

; Opens the helper's folder in the install folder that setup holds, and holds it: $HelperFolderHandle,
; or $Failure. The installer creates it when it is missing. Uses $0-$7, $R0, $R1, $R7-$R9.
Function ${PREFIX}HoldHelperFolder
  StrCpy $HelperFolderHandle 0
  StrCpy $R8 $InstallFolderHandle
  StrCpy $R7 "${HELPER_FOLDER}"
  StrCpy $R1 "$INSTDIR\${HELPER_FOLDER}"
  System::Call 'kernel32::GetFileAttributesW(w R1) i .r0'
  ${If} $0 = ${INVALID_FILE_ATTRIBUTES}
    !ifndef __UNINSTALL__
      Call CreateHeldFolder
      ${IfThen} $Failure != "" ${|} Return ${|}
      StrCpy $HelperCreated 1
      StrCpy $HelperFolderHandle $R9
    !endif
    Return
  ${EndIf}
  StrCpy $0 ${CHAIN_ACCESS}
  StrCpy $1 ${FILE_DIRECTORY_FILE}
  StrCpy $4 ${FOLDER_SHARING}
  Call ${PREFIX}OpenInstalledElement
  ${If} $R9 == 0
    StrCpy $Failure $R0
    Return
  ${EndIf}
  Call ${PREFIX}HoldFolder
  StrCpy $HelperFolderHandle $R9
FunctionEnd

!if "${PREFIX}" == ""
; $R9: a handle that setup holds; $R1: its path -> $Failure when the path, read by name as every
; later use reads it, leads to another folder. Uses $0-$4 and $R0.
Function ${PREFIX}CheckNameLeadsToHeld
  Call ${PREFIX}DescribeHandle
  StrCpy $R0 $HandleId
  Push $R9
  System::Call 'kernel32::CreateFileW(w R1, i ${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${FILE_FLAG_BACKUP_SEMANTICS}, p 0) p .R9'
  ${If} $R9 == ${INVALID_HANDLE_VALUE}
    StrCpy $HandleId ""
  ${Else}
    Call ${PREFIX}DescribeHandle
    System::Call 'kernel32::CloseHandle(p R9)'
  ${EndIf}
  Pop $R9
  ${If} $HandleId != $R0
    StrCpy $Failure "$R1 no longer leads to the folder that setup checked: a folder on the way was changed meanwhile. Try again, or choose another folder."
  ${EndIf}
FunctionEnd
!endif

; $R8: the handle of a folder that setup holds; $R7: the name of a folder in it that setup made
; and let go of; $R1: its path -> deletes it when it is empty, never through a link. Uses $0-$7.
Function ${PREFIX}DeleteEmptyFolder
  StrCpy $0 ${DELETE_FOLDER_ACCESS}
  StrCpy $1 ${FILE_DIRECTORY_FILE}
  StrCpy $2 ${FILE_OPEN}
  StrCpy $3 0
  StrCpy $4 ${FOLDER_SHARING}
  Call ${PREFIX}OpenInFolder
  ${IfThen} $R9 == 0 ${|} Return ${|}
  Call ${PREFIX}DescribeHandle
  IntOp $0 $HandleAttributes & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} ${Errors}
  ${OrIf} $0 != 0
  ${OrIf} $HandlePath != $R1
    System::Call 'kernel32::CloseHandle(p R9)'
    Return
  ${EndIf}
  Call ${PREFIX}DeleteByHandle
FunctionEnd
!macroend
!insertmacro DEFINE_INSTALL_FOLDER ""
!insertmacro DEFINE_INSTALL_FOLDER "un."

; WalkFolderChain for the installer: $Failure says what stopped the walk and what to do, or why a
; folder of the chain that others control is refused.
Function WalkInstallFolderChain
  Call WalkFolderChain
  ${If} $Failure != ""
    StrCpy $Failure "$Failure $ChainAdvice"
  ${ElseIf} $ChainUntrustedFolder == $INSTDIR
    StrCpy $Failure "Setup does not install into $INSTDIR: $ChainUntrusted. Only a folder that no one but Administrators, SYSTEM or TrustedInstaller owns or may change can hold ${PRODUCT}'s helper, which runs with the system's full rights: a folder made without administrator rights belongs to the account that made it, and any program of that account could replace what it holds. Choose a new folder, which setup makes, or one such as $PROGRAMFILES64\${PRODUCT}."
  ${ElseIf} $ChainUntrustedFolder != ""
    StrCpy $Failure "Setup does not install under $ChainUntrustedFolder: $ChainUntrusted. An account or a program without administrator rights could then replace the folder of ${PRODUCT}, whose helper runs with the system's full rights. Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
  ${EndIf}
FunctionEnd

; How a first install judges an existing folder (only its owner: setup replaces its list before
; anything goes into it), and how an upgrade does (all of it).
Function ChooseInstallFolderRule
  ${If} $PreviousLocation != ""
    StrCpy $InstallFolderRole "files"
    StrCpy $InstallFolderAccess ${INSTALL_FOLDER_ACCESS}
  ${Else}
    StrCpy $InstallFolderRole "owner"
    StrCpy $InstallFolderAccess ${TAKE_OVER_ACCESS}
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
  ; The service's image path is expanded where it holds %: what runs would not be what was checked.
  StrCpy $0 0
  ${Do}
    StrCpy $1 $INSTDIR 1 $0
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    ${IfThen} $1 == "%" ${|} ${Break} ${|}
    IntOp $0 $0 + 1
  ${Loop}
  ${If} $1 == "%"
    StrCpy $Failure "$INSTDIR holds %, which Windows reads as the start of a variable's name in the path of the helper service. Choose a folder whose path holds no %, such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  Call CheckInstallDrive
  ${IfThen} $Failure != "" ${|} Return ${|}
  Call ChooseInstallFolderRule
  StrCpy $R5 "check"
  StrCpy $R4 1
  Call WalkInstallFolderChain
  ${If} $Failure == ""
  ${AndIf} $InstallFolderExists == 1
  ${AndIf} $PreviousLocation == ""
    ; Setup removes what it put there, and files of others in the same folder would be left with
    ; gaps or lose theirs; a link inside would send files elsewhere.
    StrCpy $R9 $InstallFolderHandle
    Call IsFolderEmpty
    ${If} ${Errors}
      StrCpy $Failure "Setup cannot read what $INSTDIR holds (error $1)."
    ${ElseIf} $1 != 1
      StrCpy $Failure "$INSTDIR is not empty. Choose a new or empty folder for ${PRODUCT}."
    ${EndIf}
  ${EndIf}
  ${If} $InstallFolderHandle != 0
    System::Call 'kernel32::CloseHandle(p $InstallFolderHandle)'
    StrCpy $InstallFolderHandle 0
  ${EndIf}
  StrCpy $CheckedFolder $ExistingAncestor
  ${IfThen} $InstallFolderExists == 1 ${|} StrCpy $CheckedFolder $INSTDIR ${|}
  ${If} $Failure != ""
  ${AndIf} $PreviousLocation != ""
    ; Uninstalling removes the folder, and the next install makes it anew.
    StrCpy $Failure "$Failure$\n$\nTo install ${PRODUCT} there, uninstall ${PRODUCT} $PreviousVersion first, then install again."
  ${EndIf}
FunctionEnd

; $R8: the handle of a folder that setup holds; $R7: the name of a folder to make in it; $R1: its
; path -> $R9: the new folder's handle, held, with the owner and the protected list from the
; moment it exists, so that no one else ever held a handle to it; $Failure when it could not be
; made. It fails when anything of that name exists: whoever made it in the meantime could have
; made it a link. Uses $0-$7.
Function CreateHeldFolder
  Call MakeFolderDescriptor
  ${If} ${Errors}
    StrCpy $Failure "Setup could not create the folder $R1 (its access list could not be made)."
    Return
  ${EndIf}
  StrCpy $0 ${CHAIN_ACCESS}
  StrCpy $1 ${FILE_DIRECTORY_FILE}
  StrCpy $2 ${FILE_CREATE}
  StrCpy $3 $FolderDescriptor
  StrCpy $4 ${FOLDER_SHARING}
  Call OpenInFolder
  Call FreeFolderDescriptor
  ${If} $R9 == 0
  ${AndIf} $2 = ${STATUS_OBJECT_NAME_COLLISION}
    StrCpy $Failure "$R1 appeared while setup was checking the folders: setup installs only into folders it checked or made itself. Try again, or choose another folder."
  ${ElseIf} $R9 == 0
    StrCpy $Failure "Setup could not create the folder $R1 (error $1)."
  ${Else}
    Call HoldFolder
  ${EndIf}
FunctionEnd

; Creates the folders that the check found missing, from the deepest that exists (the last folder
; setup holds) down to $INSTDIR. Uses $0-$7, $R1, $R2 and $R7-$R9.
Function CreateMissingFolders
  IntOp $0 $HeldCount - 1
  Call HeldFolder
  StrCpy $R8 $R9
  StrCpy $R1 $ExistingAncestor
  StrLen $0 $R1
  StrCpy $R2 $INSTDIR "" $0
  StrCpy $0 $R2 1
  ${IfThen} $0 == "\" ${|} StrCpy $R2 $R2 "" 1 ${|}
  ${Do}
    Call NextFolderDown
    Call CreateHeldFolder
    ${IfThen} $Failure != "" ${|} Return ${|}
    ${If} $FirstCreated == ""
      IntOp $FirstCreated $HeldCount - 1
      StrCpy $TopCreated $R1
    ${EndIf}
    StrCpy $R8 $R9
  ${LoopUntil} $R2 == ""
  StrCpy $InstallFolderHandle $R9
FunctionEnd

; Takes over the empty $INSTDIR that a first install found: whoever opened it before keeps the
; access he opened it with, so setup makes it the administrators' own on its handle (the folder
; alone), checks through that handle that it is still empty (a link inside counts as content),
; deletes it through that handle and makes it anew in the folder above. If it cannot be deleted
; (a program holds it open), setup refuses it. Uses $0-$9, $R0-$R2 and $R5-$R9.
Function TakeOverInstallFolder
  StrCpy $R9 $InstallFolderHandle
  Call IsFolderEmpty
  ${If} ${Errors}
  ${OrIf} $1 != 1
    StrCpy $Failure "$INSTDIR is not empty. Choose a new or empty folder for ${PRODUCT}."
    Return
  ${EndIf}
  Call ProtectFolderAlone
  ${If} ${Errors}
    StrCpy $Failure "Setup could not make $INSTDIR the administrators' own (error $1)."
    Return
  ${EndIf}
  StrCpy $TookFolder 1
  Call IsFolderEmpty
  ${If} ${Errors}
  ${OrIf} $1 != 1
    StrCpy $Failure "$INSTDIR is not empty. Choose a new or empty folder for ${PRODUCT}."
    Return
  ${EndIf}
  ; It is the last folder held; deleting closes its handle.
  IntOp $HeldCount $HeldCount - 1
  StrCpy $InstallFolderHandle 0
  Call DeleteByHandle
  ${If} ${Errors}
    StrCpy $Failure "Setup could not take over $INSTDIR: another program uses it. Close that program, or choose another folder."
    Return
  ${EndIf}
  IntOp $0 $HeldCount - 1
  Call HeldFolder
  StrCpy $R8 $R9
  StrCpy $R1 $INSTDIR
  ${GetFileName} "$INSTDIR" $R7
  Call CreateHeldFolder
  ${If} $Failure != ""
    StrCpy $Failure "Setup could not take over $INSTDIR: another program uses it. Close that program, or choose another folder."
    Return
  ${EndIf}
  StrCpy $InstallFolderHandle $R9
FunctionEnd

; Walks the chain again as it now stands and holds every folder of it, and the helper's folder,
; until ReleaseFolders: a first install takes over or creates the install folder; an upgrade
; inspects everything the folder holds before it gives the folder the owner and the list again
; (an older setup may have left a list of its own). Then checks that the names, as every later
; use reads them, lead to the folders held. Leaves $Failure empty on success.
Function HoldInstallFolder
  StrCpy $FirstCreated ""
  StrCpy $HelperCreated 0
  Call ChooseInstallFolderRule
  StrCpy $R5 "hold"
  StrCpy $R4 1
  Call WalkInstallFolderChain
  ${IfThen} $Failure != "" ${|} Return ${|}
  ${If} $InstallFolderExists != 1
    Call CreateMissingFolders
  ${ElseIf} $PreviousLocation == ""
    Call TakeOverInstallFolder
  ${Else}
    StrCpy $R9 $InstallFolderHandle
    Call InspectInstalledTree
    ${If} $TreeProblem != ""
      StrCpy $Failure "Setup does not update ${PRODUCT} in $INSTDIR: $TreeProblem. A program without administrator rights could change what ${PRODUCT}'s helper runs with the system's full rights. Uninstall ${PRODUCT}, then install it again: a new install makes its folder anew."
      Return
    ${EndIf}
    StrCpy $R9 $InstallFolderHandle
    Call ProtectFolderHandle
    ${If} ${Errors}
      StrCpy $Failure "Setup could not make $INSTDIR the administrators' own (error $1)."
      Return
    ${EndIf}
  ${EndIf}
  ${IfThen} $Failure != "" ${|} Return ${|}
  Call HoldHelperFolder
  ${IfThen} $Failure != "" ${|} Return ${|}
  StrCpy $R9 $InstallFolderHandle
  StrCpy $R1 $INSTDIR
  Call CheckNameLeadsToHeld
  ${IfThen} $Failure != "" ${|} Return ${|}
  StrCpy $R9 $HelperFolderHandle
  StrCpy $R1 "$INSTDIR\${HELPER_FOLDER}"
  Call CheckNameLeadsToHeld
FunctionEnd

; Removes, only where empty, the helper's folder if setup created it, and the folders it created
; for a first install, from the bottom up; an existing folder that setup took over stays. Each is
; let go of, then deleted through a handle opened in the folder above, which setup still holds
; (setup holds none with delete access: see CHAIN_ACCESS). Then lets go of every folder.
; Uses $0-$7, $R1, $R7-$R9.
Function RemoveCreatedFolders
  ${If} $HelperCreated == 1
  ${AndIf} $HelperFolderHandle != 0
    IntOp $HeldCount $HeldCount - 1
    System::Call 'kernel32::CloseHandle(p $HelperFolderHandle)'
    StrCpy $HelperFolderHandle 0
    StrCpy $R8 $InstallFolderHandle
    StrCpy $R7 "${HELPER_FOLDER}"
    StrCpy $R1 "$INSTDIR\${HELPER_FOLDER}"
    Call DeleteEmptyFolder
  ${EndIf}
  ${If} $FirstCreated != ""
    StrCpy $R1 $INSTDIR
    ${DoWhile} $HeldCount > $FirstCreated
      IntOp $HeldCount $HeldCount - 1
      StrCpy $0 $HeldCount
      Call HeldFolder
      System::Call 'kernel32::CloseHandle(p R9)'
      IntOp $0 $HeldCount - 1
      Call HeldFolder
      StrCpy $R8 $R9
      ${GetFileName} "$R1" $R7
      Call DeleteEmptyFolder
      ${GetParent} "$R1" $R1
    ${Loop}
    StrCpy $InstallFolderHandle 0
  ${EndIf}
  Call ReleaseFolders
FunctionEnd

; Walks the chain of the installed folder and holds it, and the helper's folder in it: the
; uninstaller removes everything through their handles. Sets $Failure when a folder of the chain
; cannot be held (a link, a folder that cannot be opened); $HelperDistrust when the helper is not
; to run with administrator rights: when anyone else could have changed it, or a folder it lies in.
Function un.HoldInstalledFolder
  StrCpy $HelperDistrust ""
  StrCpy $InstallFolderRole "files"
  StrCpy $InstallFolderAccess ${INSTALL_FOLDER_ACCESS}
  StrCpy $CheckedFolder $INSTDIR
  StrCpy $R5 "hold"
  StrCpy $R4 0
  Call un.WalkFolderChain
  ${IfThen} $Failure != "" ${|} Return ${|}
  ${If} $ChainUntrusted != ""
    StrCpy $HelperDistrust "$ChainUntrustedFolder: $ChainUntrusted"
  ${EndIf}
  StrCpy $R1 "$INSTDIR\${HELPER_FOLDER}"
  System::Call 'kernel32::GetFileAttributesW(w R1) i .r1'
  ${IfThen} $1 = ${INVALID_FILE_ATTRIBUTES} ${|} Return ${|}
  StrCpy $TreeMode "inspect"
  StrCpy $TreeProblem ""
  StrCpy $TreeDepth 0
  StrCpy $R8 $InstallFolderHandle
  StrCpy $R1 $INSTDIR
  StrCpy $R7 "${HELPER_FOLDER}"
  Call un.VisitEntry
  ${If} $HelperDistrust == ""
  ${AndIf} $TreeProblem != ""
    StrCpy $HelperDistrust $TreeProblem
  ${EndIf}
  Call un.HoldHelperFolder
  ${If} $Failure != ""
    ${IfThen} $HelperDistrust == "" ${|} StrCpy $HelperDistrust $Failure ${|}
    StrCpy $Failure ""
  ${EndIf}
FunctionEnd

; Lets go of the helper's folder (the last folder held), so that it can be removed.
Function un.LetGoOfHelperFolder
  ${IfThen} $HelperFolderHandle == 0 ${|} Return ${|}
  IntOp $HeldCount $HeldCount - 1
  System::Call 'kernel32::CloseHandle(p $HelperFolderHandle)'
  StrCpy $HelperFolderHandle 0
FunctionEnd

; Removes $INSTDIR itself when it is empty, through a handle opened in the folder above, and lets
; go of every folder.
Function un.RemoveInstallFolder
  Call un.LetGoOfHelperFolder
  ${If} $InstallFolderHandle != 0
    IntOp $HeldCount $HeldCount - 1
    System::Call 'kernel32::CloseHandle(p $InstallFolderHandle)'
    StrCpy $InstallFolderHandle 0
    IntOp $0 $HeldCount - 1
    Call un.HeldFolder
    StrCpy $R8 $R9
    StrCpy $R1 $INSTDIR
    ${un.GetFileName} "$INSTDIR" $R7
    Call un.DeleteEmptyFolder
  ${EndIf}
  Call un.ReleaseFolders
FunctionEnd
