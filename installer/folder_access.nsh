; The install folder's access rights. The service runs helper.exe as LocalSystem, and it starts
; NimbrelCore.exe from beside it: whoever can change those files runs code as LocalSystem. A folder
; under Program Files is safe through what it inherits, but `/D=` can name any folder (one made
; under C:\ inherits write access for every signed-in user). So the folder gets a protected list
; of its own before any file is written: SYSTEM and Administrators full control, Users read and
; run, inherited by everything below and nothing inherited from above.

!define INSTALL_FOLDER_SDDL "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
!define SDDL_REVISION_1 1
!define SE_FILE_OBJECT 1
!define DACL_SECURITY_INFORMATION 0x00000004
!define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000
!define /math FOLDER_SECURITY_INFORMATION ${DACL_SECURITY_INFORMATION} | ${PROTECTED_DACL_SECURITY_INFORMATION}

; Sets the error flag when the folder $INSTDIR could not be given its access list.
Function ProtectInstallFolder
  ClearErrors
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${INSTALL_FOLDER_SDDL}", i ${SDDL_REVISION_1}, *p .r0, p 0) i .r1'
  ${If} $1 == 0
    SetErrors
    Return
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r0, *i .r1, *p .r2, *i .r3) i .r4'
  ${If} $4 == 0
    System::Call 'kernel32::LocalFree(p r0)'
    SetErrors
    Return
  ${EndIf}
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i ${SE_FILE_OBJECT}, i ${FOLDER_SECURITY_INFORMATION}, p 0, p 0, p r2, p 0) i .r1'
  System::Call 'kernel32::LocalFree(p r0)'
  ${If} $1 != 0
    DetailPrint "Setting the access rights of $INSTDIR failed (error $1)"
    SetErrors
  ${EndIf}
FunctionEnd
