; The install folder's owner and access rights. The service runs helper.exe as LocalSystem, and it
; starts NimbrelCore.exe from beside it: whoever can change those files, or the folder's access
; list, runs code as LocalSystem. So the folder belongs to Administrators and has a protected list
; of its own: SYSTEM and Administrators full control, Users read and run, inherited by everything
; below and nothing inherited from above. An owner keeps the right to rewrite the list whatever
; the list says, so the owner is set together with the list.

!define INSTALL_FOLDER_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
!define SDDL_REVISION_1 1
!define SE_FILE_OBJECT 1
!define OWNER_SECURITY_INFORMATION 0x00000001
!define DACL_SECURITY_INFORMATION 0x00000004
!define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000
!define /math OWNER_AND_DACL ${OWNER_SECURITY_INFORMATION} | ${DACL_SECURITY_INFORMATION}
!define /math FOLDER_SECURITY_INFORMATION ${OWNER_AND_DACL} | ${PROTECTED_DACL_SECURITY_INFORMATION}

!define TOKEN_ADJUST_DEFAULT 0x0080
!define TOKEN_OWNER_CLASS 4
!define WIN_BUILTIN_ADMINISTRATORS_SID 26
!define SECURITY_MAX_SID_SIZE 68

Var FolderDescriptor  ; the install folder's security descriptor (LocalAlloc'd), 0 when none

; Makes Administrators the owner of everything setup creates from now on, as the rule for what it
; installs wants (folder_trust.nsh), whatever the machine's policy makes the default owner of an
; administrator's objects (the account itself, where "object creator" is chosen). Uses $0-$3.
Function OwnWhatSetupMakesAsAdministrators
  System::Call 'advapi32::OpenProcessToken(p -1, i ${TOKEN_ADJUST_DEFAULT}, *p .r1) i .r0'
  ${IfThen} $0 == 0 ${|} Return ${|}
  System::Call '*(&i${SECURITY_MAX_SID_SIZE}) p .r2'
  System::Call 'advapi32::CreateWellKnownSid(i ${WIN_BUILTIN_ADMINISTRATORS_SID}, p 0, p r2, *i ${SECURITY_MAX_SID_SIZE}) i .r0'
  ${If} $0 != 0
    ; TOKEN_OWNER: a pointer to the SID.
    System::Call '*(p r2) p .r3'
    System::Call 'advapi32::SetTokenInformation(p r1, i ${TOKEN_OWNER_CLASS}, p r3, i 8) i .r0'
    System::Free $3
  ${EndIf}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
FunctionEnd

; Sets the error flag when the descriptor could not be built. Uses $1 and $2.
Function MakeFolderDescriptor
  ClearErrors
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${INSTALL_FOLDER_SDDL}", i ${SDDL_REVISION_1}, *p .r2, p 0) i .r1'
  StrCpy $FolderDescriptor $2
  ${If} $1 == 0
    StrCpy $FolderDescriptor 0
    SetErrors
  ${EndIf}
FunctionEnd

Function FreeFolderDescriptor
  System::Call 'kernel32::LocalFree(p $FolderDescriptor)'
  StrCpy $FolderDescriptor 0
FunctionEnd

; Gives the folder open as $R9 (with WRITE_DAC and WRITE_OWNER) the owner and the protected
; access list. Set on the handle, never by name: a name could meanwhile lead elsewhere, through a
; link, and the list would go to the link's target and everything below it. Windows passes the
; list's inherited entries down to everything the folder holds, and so to the file behind another
; name of a file in it: only for a folder whose tree setup inspected. Sets the error flag, and
; leaves the Windows error code in $1, when that fails. Uses $1-$4.
Function ProtectFolderHandle
  Call MakeFolderDescriptor
  ${If} ${Errors}
    StrCpy $1 "descriptor"
    Return
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorOwner(p $FolderDescriptor, *p .r2, *i .r4) i .r1'
  System::Call 'advapi32::GetSecurityDescriptorDacl(p $FolderDescriptor, *i .r4, *p .r3, *i .r4) i .r1'
  System::Call 'advapi32::SetSecurityInfo(p R9, i ${SE_FILE_OBJECT}, i ${FOLDER_SECURITY_INFORMATION}, p r2, p 0, p r3, p 0) i .r1'
  Call FreeFolderDescriptor
  ClearErrors
  ${If} $1 != 0
    SetErrors
  ${EndIf}
FunctionEnd

; The same for the folder alone (NtSetSecurityObject): nothing it holds is touched.
Function ProtectFolderAlone
  Call MakeFolderDescriptor
  ${If} ${Errors}
    StrCpy $1 "descriptor"
    Return
  ${EndIf}
  System::Call 'ntdll::NtSetSecurityObject(p R9, i ${OWNER_AND_DACL}, p $FolderDescriptor) i .r2'
  Call FreeFolderDescriptor
  ClearErrors
  ${If} $2 <> 0
    System::Call 'ntdll::RtlNtStatusToDosError(i r2) i .r1'
    SetErrors
  ${EndIf}
FunctionEnd
